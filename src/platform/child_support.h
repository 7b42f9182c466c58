// Pieces every host's child processes share: the capped tail of a collected stream, and the thread
// that kills a child when its context ends first.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace kelvra::platform {

// The last `limit` bytes of a stream, appended by one thread and read by any.
class StreamTail {
 public:
  explicit StreamTail(std::size_t limit) : limit_(limit) {}
  void Append(const char* data, std::size_t n);
  std::string Text() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::string text_;
};

// Calls `kill` when the context is cancelled or its deadline passes before Stop; Stop (or the
// destructor) ends the thread.
class KillOnContextEnd {
 public:
  KillOnContextEnd() = default;
  ~KillOnContextEnd() { Stop(); }
  KillOnContextEnd(const KillOnContextEnd&) = delete;
  KillOnContextEnd& operator=(const KillOnContextEnd&) = delete;

  // A context that can neither be cancelled nor expire starts no thread.
  base::Status Start(const base::Context& ctx, std::function<void()> kill);
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kelvra::platform

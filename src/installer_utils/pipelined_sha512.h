// A SHA-512 digest computed on a thread of its own, so that hashing a download overlaps receiving it
// and writing it to disk instead of adding to them. Bytes are copied into a few fixed-size buffers
// (kBufferCount x kBufferBytes of memory at most, whatever the download's size); Update waits while
// every buffer is still being hashed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace kelvra::installer_utils {

class PipelinedSha512 {
 public:
  static constexpr std::size_t kBufferBytes = 1 << 20;
  static constexpr std::size_t kBufferCount = 4;

  PipelinedSha512();
  // Stops the thread once it has hashed what it was given.
  ~PipelinedSha512();
  PipelinedSha512(const PipelinedSha512&) = delete;
  PipelinedSha512& operator=(const PipelinedSha512&) = delete;

  void Update(std::string_view data);
  // The digest of every byte given; waits for the thread to hash them. Call once.
  platform::Sha512::Digest Final();

 private:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  void Hash();                // the thread: hashes full buffers in order until stopped
  void Hand(Buffer& buffer);  // gives a buffer to the thread and takes an empty one back
  void Stop();

  platform::Sha512 sha_;  // used by the thread only (or inline, when no thread could start)
  Buffer filling_;        // the buffer Update copies into
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Buffer> full_;  // waiting to be hashed, oldest first
  std::vector<Buffer> empty_;
  bool stopping_ = false;
  std::thread thread_;  // declared last: it starts once everything above exists
};

}  // namespace kelvra::installer_utils

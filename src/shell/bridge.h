// The page -> service bridge, independent of the transport that carries it. Methods are registered
// by name with the types of their arguments; a call runs on one of a few worker threads, never on
// the caller's thread, and is answered exactly once with a result or an error. Nothing a page sends
// (unknown methods, wrong arguments, malformed or oversized messages, a burst of calls) can crash the
// program or block the thread that hands the message in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace kelvra::shell {

enum class ArgType { kString, kBool, kInteger, kNumber };

struct Method {
  std::vector<ArgType> params;
  // Gets the arguments already checked against `params`; may block. The context is cancelled when
  // the bridge stops.
  std::function<base::Result<nlohmann::ordered_json>(const base::Context& ctx, const nlohmann::json& args)> handler;
};

struct BridgeLimits {
  std::size_t max_message_bytes = 1u << 20;
  std::size_t workers = 4;
  std::size_t max_queued_calls = 64;  // calls waiting for a worker
};

class Dispatcher {
 public:
  // The reply to one call: {"result": ...} or {"error": "text"}, without the call's id.
  using Done = std::function<void(nlohmann::ordered_json reply)>;
  // The text of a reply to one page message: {"id": ..., "result": ...} or {"id": ..., "error": ...}.
  using Reply = std::function<void(std::string reply)>;

  explicit Dispatcher(BridgeLimits limits = {});
  ~Dispatcher();  // Stop()
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Methods are registered before the first call arrives.
  void Register(std::string name, Method method);

  // One page message {"id", "method", "args"} as text. A message that cannot be run is answered at
  // once on this thread; a call is answered from a worker thread.
  void HandleMessage(std::string_view message, Reply reply);

  // A call whose envelope a transport has already taken apart. `args` must be an array.
  void Call(std::string_view method, nlohmann::json args, Done done);

  // Refuses new calls, answers queued ones with an error, cancels running handlers and joins every
  // worker. Idempotent.
  void Stop();

  const BridgeLimits& Limits() const { return limits_; }

 private:
  struct Task {
    std::string method;
    const Method* target;
    nlohmann::json args;
    Done done;
  };
  void Work();
  void Run(Task& task);

  BridgeLimits limits_;
  std::map<std::string, Method, std::less<>> methods_;
  // Cancelled by Stop(); handed to every handler.
  std::pair<base::Context, base::Context::CancelFunc> scope_;

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Reply objects.
nlohmann::ordered_json ResultReply(nlohmann::ordered_json result);
nlohmann::ordered_json ErrorReply(std::string_view message);

}  // namespace kelvra::shell

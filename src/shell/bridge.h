// The page -> service bridge, independent of the transport that carries it. Methods are registered
// by name with the types of their arguments; a call runs on one of a few worker threads, never on
// the caller's thread, and is answered exactly once with a result or an error. Nothing a page sends
// (unknown methods, wrong arguments, malformed or oversized messages, a burst of calls) can crash the
// program or block the thread that hands the message in.
//
// Stopping never waits for a running call: its context is cancelled and its worker finishes on its
// own, so a call that ignores cancellation is abandoned, not waited for. Its late reply still goes to
// its Done, which must therefore stay safe to call after the transport has closed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"

namespace kelvra::shell {

enum class ArgType { kString, kBool, kInteger, kNumber };

struct Method {
  std::vector<ArgType> params;
  // Gets the arguments already checked against `params`; may block, and should end soon after its
  // context is cancelled (when the bridge stops: the window has closed or the server ends).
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
  // Keeps `owner` (usually the object the handlers point into) alive for as long as a call may run,
  // which after Stop can be longer than the dispatcher itself.
  void KeepAlive(std::shared_ptr<const void> owner);

  // One page message {"id", "method", "args"} as text. A message that cannot be run is answered at
  // once on this thread; a call is answered from a worker thread.
  void HandleMessage(std::string_view message, Reply reply);

  // A call whose envelope a transport has already taken apart. `args` must be an array.
  void Call(std::string_view method, nlohmann::json args, Done done);

  // Refuses new calls, answers queued ones with an error, cancels the context of running ones and
  // joins the idle workers; callable from any thread, including a handler's. Idempotent.
  void Stop();

  // Handlers running now (after Stop: the abandoned ones that have not ended yet).
  std::size_t Running() const;

  const BridgeLimits& Limits() const { return limits_; }

  struct Core;

 private:
  BridgeLimits limits_;
  std::shared_ptr<Core> core_;  // shared with the workers, which may outlive the dispatcher
  std::mutex stop_mu_;
  std::vector<std::thread> workers_;
};

// Reply objects.
nlohmann::ordered_json ResultReply(nlohmann::ordered_json result);
nlohmann::ordered_json ErrorReply(std::string_view message);

}  // namespace kelvra::shell

// The page -> service bridge, independent of the transport that carries it. Methods are registered
// by name with the types of their arguments; each call runs on a thread of its own, never on the
// caller's thread, and is answered exactly once with a result or an error. Calls never wait for one
// another: an Open that sits through its launch retries for half a minute cannot hold back a Pause
// or an Install sent after it. Nothing a page sends (unknown methods, wrong arguments, malformed or
// oversized messages, a burst of calls) can crash the program or block the thread that hands the
// message in.
//
// Stopping never waits for a running call: its context is cancelled and its thread finishes on its
// own, so a call that ignores cancellation is abandoned, not waited for. Its late reply still goes to
// its Done, which must therefore stay safe to call after the transport has closed. The calls' threads
// belong to a task runner that abandons running work at destruction (base/task_runner.h): the
// threads of ended calls are joined, a call past its handler (only handing over its reply) is waited
// for, and a handler still running is left to end on its own, holding what it uses. A program that
// exits with one still running (Running() > 0) must end without tearing down its static objects.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/task_runner.h"

namespace kelvra::shell {

enum class ArgType { kString, kBool, kInteger, kNumber };

struct Method {
  std::vector<ArgType> params;
  // Gets the arguments already checked against `params`; may block, and should end soon after its
  // context is cancelled (when the bridge stops: the window has closed or the server ends).
  std::function<base::Result<nlohmann::ordered_json>(const base::Context& ctx, const nlohmann::json& args)> handler;
};

// The argument type a parameter of a bound method takes from the page.
template <class Param>
constexpr ArgType ArgTypeOf() {
  using Value = std::remove_cvref_t<Param>;
  if constexpr (std::is_same_v<Value, std::string>)
    return ArgType::kString;
  else if constexpr (std::is_same_v<Value, bool>)
    return ArgType::kBool;
  else if constexpr (std::is_integral_v<Value>)
    return ArgType::kInteger;
  else {
    static_assert(std::is_floating_point_v<Value>, "bound methods take strings, booleans and numbers");
    return ArgType::kNumber;
  }
}

struct BridgeLimits {
  std::size_t max_message_bytes = 1u << 20;
  // Calls running at once, each on its own thread; a call beyond it is refused at once, never queued.
  // Far above what the page sends (a click is one call, "Get all Apps" one per row): it only keeps a
  // runaway page from exhausting the process's threads.
  std::size_t max_running_calls = 256;
};

class Dispatcher {
 public:
  // The reply to one call: {"result": ...} or {"error": "text"}, without the call's id.
  using Done = std::function<void(nlohmann::ordered_json reply)>;
  // The text of a reply to one page message: {"id": ..., "result": ...} or {"id": ..., "error": ...}.
  using Reply = std::function<void(std::string reply)>;

  explicit Dispatcher(BridgeLimits limits = {});
  // Stop(), then joins the threads of calls that have ended or only hand over their reply; a handler
  // still running is left to end on its own.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Methods are registered before the first call arrives.
  void Register(std::string name, Method method);
  // Registers `object`'s member function under `name`, its argument types taken from its signature.
  // Its value is the call's result: none for void, the error of a failed base::Status, else the
  // value in JSON. `object` must outlive every call (KeepAlive it when calls may outlast it).
  template <class T, class R, class... Params>
  void Bind(std::string name, T& object, R (T::*method)(Params...)) {
    BindCall<R, Params...>(std::move(name), [&object, method](Params... args) -> R {
      return (object.*method)(std::forward<Params>(args)...);
    });
  }
  template <class T, class R, class... Params>
  void Bind(std::string name, const T& object, R (T::*method)(Params...) const) {
    BindCall<R, Params...>(std::move(name), [&object, method](Params... args) -> R {
      return (object.*method)(std::forward<Params>(args)...);
    });
  }

  // Keeps `owner` (usually the object the handlers point into) alive for as long as a call may run,
  // which after Stop can be longer than the dispatcher itself.
  void KeepAlive(std::shared_ptr<const void> owner);

  // One page message {"id", "method", "args"} as text. A message that cannot be run is answered at
  // once on this thread; a call is answered from its own thread.
  void HandleMessage(std::string_view message, Reply reply);

  // A call whose envelope a transport has already taken apart. `args` must be an array.
  void Call(std::string_view method, nlohmann::json args, Done done);

  // Refuses new calls and cancels the context of running ones; never waits for a running call.
  // Callable from any thread, including a handler's. Idempotent.
  void Stop();

  // Calls whose threads still run (after Stop: the abandoned ones that have not ended yet).
  std::size_t Running() const;

  const BridgeLimits& Limits() const { return limits_; }

  struct Core;

 private:
  template <class R, class... Params, class Invoke>
  void BindCall(std::string name, Invoke invoke) {
    Register(std::move(name),
             Method{{ArgTypeOf<Params>()...},
                    [invoke = std::move(invoke)](const base::Context&, const nlohmann::json& args)
                        -> base::Result<nlohmann::ordered_json> {
                      // The arguments were checked against the parameter types before the call.
                      auto call = [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
                        return invoke(args[I].template get<std::remove_cvref_t<Params>>()...);
                      };
                      if constexpr (std::is_void_v<R>) {
                        call(std::index_sequence_for<Params...>{});
                        return nlohmann::ordered_json();
                      } else if constexpr (std::is_same_v<R, base::Status>) {
                        if (auto done = call(std::index_sequence_for<Params...>{}); !done)
                          return base::Fail(done.error());
                        return nlohmann::ordered_json();
                      } else {
                        return nlohmann::ordered_json(call(std::index_sequence_for<Params...>{}));
                      }
                    }});
  }

  BridgeLimits limits_;
  std::shared_ptr<Core> core_;  // shared with the calls' threads, which may outlive the dispatcher
  base::TaskRunner calls_;      // one thread per call; destroyed first, before the core is let go
};

// Reply objects.
nlohmann::ordered_json ResultReply(nlohmann::ordered_json result);
nlohmann::ordered_json ErrorReply(std::string_view message);

}  // namespace kelvra::shell

#include "shell/bridge.h"

#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/json.h"
#include "base/log.h"

namespace kelvra::shell {
namespace {

std::string_view TypeName(ArgType type) {
  switch (type) {
    case ArgType::kString: return "a string";
    case ArgType::kBool: return "a boolean";
    case ArgType::kInteger: return "an integer";
    case ArgType::kNumber: return "a number";
  }
  return "a value";
}

bool HasType(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::kString: return value.is_string();
    case ArgType::kBool: return value.is_boolean();
    case ArgType::kInteger: return value.is_number_integer();
    case ArgType::kNumber: return value.is_number();
  }
  return false;
}

}  // namespace

nlohmann::ordered_json ResultReply(nlohmann::ordered_json result) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["result"] = std::move(result);
  return reply;
}

nlohmann::ordered_json ErrorReply(std::string_view message) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["error"] = std::string(message);
  return reply;
}

struct Dispatcher::Core {
  struct Task {
    std::string method;
    const Method* target = nullptr;
    nlohmann::json args;
    Done done;
    nlohmann::ordered_json reply;  // set when the handler returns
  };

  Core() : scope(base::Context::Background().WithCancel()) {}

  std::map<std::string, Method, std::less<>> methods;
  std::vector<std::shared_ptr<const void>> owners;
  // Cancelled by Stop(); handed to every handler.
  std::pair<base::Context, base::Context::CancelFunc> scope;

  std::mutex mu;
  bool stopping = false;
};

namespace {

// Hands a reply to its Done; a Done that throws cannot take the call's thread down.
void Answer(Dispatcher::Core::Task& task, nlohmann::ordered_json reply) {
  try {
    task.done(std::move(reply));
  } catch (const std::exception& e) {
    base::log::Error("bridge reply of {} could not be delivered: {}", task.method, e.what());
  }
}

nlohmann::ordered_json RunHandler(Dispatcher::Core& core, Dispatcher::Core::Task& task) {
  try {
    auto result = task.target->handler(core.scope.first, task.args);
    return result ? ResultReply(std::move(*result)) : ErrorReply(result.error().message());
  } catch (const std::exception& e) {
    base::log::Error("bridge method {} failed: {}", task.method, e.what());
    return ErrorReply(fmt::format("{} failed: {}", task.method, e.what()));
  }
}

}  // namespace

Dispatcher::Dispatcher(BridgeLimits limits)
    : limits_(limits), core_(std::make_shared<Core>()), calls_(base::TaskRunner::AtDestruction::kAbandonRunningTasks) {
  if (limits_.max_running_calls == 0) limits_.max_running_calls = 1;
}

// Stop() cancels the calls; the runner then waits for calls past their handler (they only hand
// over their reply) and leaves a handler still running to end on its own, holding the core.
Dispatcher::~Dispatcher() { Stop(); }

void Dispatcher::Register(std::string name, Method method) {
  std::lock_guard lock(core_->mu);
  core_->methods.insert_or_assign(std::move(name), std::move(method));
}

void Dispatcher::KeepAlive(std::shared_ptr<const void> owner) {
  std::lock_guard lock(core_->mu);
  core_->owners.push_back(std::move(owner));
}

void Dispatcher::HandleMessage(std::string_view message, Reply reply) {
  auto answer = [reply = std::move(reply)](nlohmann::json id, nlohmann::ordered_json body) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = std::move(id);
    for (auto& [key, value] : body.items()) out[key] = std::move(value);
    reply(base::ToJson(out));
  };
  if (message.size() > limits_.max_message_bytes) {
    answer(nullptr, ErrorReply(fmt::format("bridge message of {} bytes is larger than the limit of {} bytes",
                                           message.size(), limits_.max_message_bytes)));
    return;
  }
  auto parsed = base::ParseJson(message);
  if (!parsed) {
    answer(nullptr, ErrorReply("bridge message is not JSON: " + parsed.error().message()));
    return;
  }
  nlohmann::json& msg = *parsed;
  if (!msg.is_object()) {
    answer(nullptr, ErrorReply("bridge message is not a JSON object"));
    return;
  }
  auto id_it = msg.find("id");
  if (id_it == msg.end() || !id_it->is_number()) {
    answer(nullptr, ErrorReply("bridge message has no numeric \"id\""));
    return;
  }
  nlohmann::json id = *id_it;
  auto method_it = msg.find("method");
  if (method_it == msg.end() || !method_it->is_string()) {
    answer(id, ErrorReply("bridge message has no \"method\" name"));
    return;
  }
  auto args_it = msg.find("args");
  nlohmann::json args = nlohmann::json::array();
  if (args_it != msg.end()) {
    if (!args_it->is_array()) {
      answer(id, ErrorReply("bridge message \"args\" is not an array"));
      return;
    }
    args = std::move(*args_it);
  }
  Call(method_it->get_ref<const std::string&>(), std::move(args),
       [answer = std::move(answer), id](nlohmann::ordered_json body) mutable { answer(id, std::move(body)); });
}

void Dispatcher::Call(std::string_view method, nlohmann::json args, Done done) {
  const Method* target = nullptr;
  {
    std::lock_guard lock(core_->mu);
    auto it = core_->methods.find(method);
    if (it != core_->methods.end()) target = &it->second;
  }
  if (!target) {
    done(ErrorReply(fmt::format("unknown method {}", base::Quote(method))));
    return;
  }
  if (!args.is_array()) {
    done(ErrorReply(fmt::format("arguments of {} are not an array", method)));
    return;
  }
  if (args.size() != target->params.size()) {
    done(ErrorReply(fmt::format("{} takes {} argument(s), got {}", method, target->params.size(), args.size())));
    return;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!HasType(args[i], target->params[i])) {
      done(ErrorReply(fmt::format("argument {} of {} must be {}", i + 1, method, TypeName(target->params[i]))));
      return;
    }
  }
  std::unique_lock lock(core_->mu);
  if (core_->stopping) {
    lock.unlock();
    done(ErrorReply("the application is closing"));
    return;
  }
  if (calls_.Running() >= limits_.max_running_calls) {
    lock.unlock();
    done(ErrorReply(fmt::format("too many calls in progress; {} not run", method)));
    return;
  }
  // Posted under the lock, so calls arriving together cannot both take the last place. Shared with
  // the call's thread, so a thread that cannot start leaves the call here to be answered. The
  // handler's part holds the core, so a call abandoned by the dispatcher's destruction still has
  // everything its handler uses; the reply's part is waited for at destruction.
  auto task = std::make_shared<Core::Task>(Core::Task{std::string(method), target, std::move(args), std::move(done), {}});
  auto posted = calls_.Post([core = core_, task] { task->reply = RunHandler(*core, *task); },
                            [task] { Answer(*task, std::move(task->reply)); });
  lock.unlock();
  if (!posted) {
    base::log::Error("bridge call {} could not start a thread: {}", method, posted.error().message());
    Answer(*task, ErrorReply(fmt::format("{} not run: {}", method, posted.error().message())));
  }
}

void Dispatcher::Stop() {
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  core_->scope.second();
}

std::size_t Dispatcher::Running() const { return calls_.Running(); }

}  // namespace kelvra::shell

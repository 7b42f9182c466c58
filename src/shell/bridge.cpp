#include "shell/bridge.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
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
  };

  explicit Core(std::size_t workers) : scope(base::Context::Background().WithCancel()), busy(workers, 0) {}

  std::map<std::string, Method, std::less<>> methods;
  std::vector<std::shared_ptr<const void>> owners;
  // Cancelled by Stop(); handed to every handler.
  std::pair<base::Context, base::Context::CancelFunc> scope;

  std::mutex mu;
  std::condition_variable ready;
  std::deque<Task> queue;
  bool stopping = false;
  std::vector<char> busy;  // per worker: running a handler now
  std::size_t running = 0;
};

namespace {

// Hands a reply to its Done; a Done that throws cannot take the worker down.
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

// One worker. It holds the core, so a worker abandoned by Stop still has everything its handler
// and its reply use when it ends.
void Work(std::shared_ptr<Dispatcher::Core> core, std::size_t index) {
  for (;;) {
    Dispatcher::Core::Task task;
    {
      std::unique_lock lock(core->mu);
      core->ready.wait(lock, [&] { return core->stopping || !core->queue.empty(); });
      if (core->queue.empty()) return;  // stopping with nothing left to answer
      task = std::move(core->queue.front());
      core->queue.pop_front();
      core->busy[index] = 1;
      ++core->running;
    }
    nlohmann::ordered_json reply = RunHandler(*core, task);
    Answer(task, std::move(reply));
    std::lock_guard lock(core->mu);
    core->busy[index] = 0;
    --core->running;
  }
}

}  // namespace

Dispatcher::Dispatcher(BridgeLimits limits) : limits_(limits) {
  if (limits_.workers == 0) limits_.workers = 1;
  core_ = std::make_shared<Core>(limits_.workers);
  workers_.reserve(limits_.workers);
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back(Work, core_, i);
}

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
  {
    std::unique_lock lock(core_->mu);
    if (core_->stopping) {
      lock.unlock();
      done(ErrorReply("the application is closing"));
      return;
    }
    if (core_->queue.size() >= limits_.max_queued_calls) {
      lock.unlock();
      done(ErrorReply(fmt::format("too many calls in progress; {} not run", method)));
      return;
    }
    core_->queue.push_back(Core::Task{std::string(method), target, std::move(args), std::move(done)});
  }
  core_->ready.notify_one();
}

void Dispatcher::Stop() {
  std::lock_guard stop_lock(stop_mu_);
  std::deque<Core::Task> queued;
  std::vector<char> busy;
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
    queued = std::exchange(core_->queue, {});
    busy = core_->busy;
  }
  core_->scope.second();
  core_->ready.notify_all();
  for (auto& task : queued) Answer(task, ErrorReply("the application is closing"));
  // An idle worker sees the stop and an empty queue and returns at once. A busy one is left to end
  // with its handler: nothing here waits for page work.
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    if (!workers_[i].joinable()) continue;
    if (busy[i] || workers_[i].get_id() == std::this_thread::get_id())
      workers_[i].detach();
    else
      workers_[i].join();
  }
  workers_.clear();
}

std::size_t Dispatcher::Running() const {
  std::lock_guard lock(core_->mu);
  return core_->running;
}

}  // namespace kelvra::shell

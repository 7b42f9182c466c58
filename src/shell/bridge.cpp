#include "shell/bridge.h"

#include <exception>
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

Dispatcher::Dispatcher(BridgeLimits limits)
    : limits_(limits), scope_(base::Context::Background().WithCancel()) {
  if (limits_.workers == 0) limits_.workers = 1;
  workers_.reserve(limits_.workers);
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
}

Dispatcher::~Dispatcher() { Stop(); }

void Dispatcher::Register(std::string name, Method method) {
  std::lock_guard lock(mu_);
  methods_.insert_or_assign(std::move(name), std::move(method));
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
    std::lock_guard lock(mu_);
    auto it = methods_.find(method);
    if (it != methods_.end()) target = &it->second;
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
    std::unique_lock lock(mu_);
    if (stopping_) {
      lock.unlock();
      done(ErrorReply("the application is closing"));
      return;
    }
    if (queue_.size() >= limits_.max_queued_calls) {
      lock.unlock();
      done(ErrorReply(fmt::format("too many calls in progress; {} not run", method)));
      return;
    }
    queue_.push_back(Task{std::string(method), target, std::move(args), std::move(done)});
  }
  ready_.notify_one();
}

void Dispatcher::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing left to answer
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    Run(task);
  }
}

void Dispatcher::Run(Task& task) {
  nlohmann::ordered_json reply;
  {
    std::unique_lock lock(mu_);
    if (stopping_) {
      lock.unlock();
      task.done(ErrorReply("the application is closing"));
      return;
    }
  }
  try {
    auto result = task.target->handler(scope_.first, task.args);
    reply = result ? ResultReply(std::move(*result)) : ErrorReply(result.error().message());
  } catch (const std::exception& e) {
    base::log::Error("bridge method {} failed: {}", task.method, e.what());
    reply = ErrorReply(fmt::format("{} failed: {}", task.method, e.what()));
  }
  try {
    task.done(std::move(reply));
  } catch (const std::exception& e) {
    base::log::Error("bridge reply of {} could not be delivered: {}", task.method, e.what());
  }
}

void Dispatcher::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  scope_.second();
  ready_.notify_all();
  for (auto& worker : workers_)
    if (worker.joinable()) worker.join();
  std::lock_guard lock(mu_);
  workers_.clear();
}

}  // namespace kelvra::shell

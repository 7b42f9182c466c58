#include "shell/events.h"

#include "base/json.h"
#include "base/log.h"

namespace kelvra::shell {

bool EventRegistry::Register(std::string name, std::type_index payload_type) {
  std::lock_guard lock(mu_);
  auto [it, added] = events_.try_emplace(std::move(name), payload_type);
  return added || it->second == payload_type;
}

std::optional<std::type_index> EventRegistry::PayloadType(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = events_.find(name);
  if (it == events_.end()) return std::nullopt;
  return it->second;
}

EventRegistry& RegisteredEvents() {
  static EventRegistry registry;
  return registry;
}

bool EventEmitter::CheckRegistered(std::string_view name) {
  if (RegisteredEvents().PayloadType(name)) return true;
  base::log::Error("event {} is not registered; not emitted", base::JsonQuote(name));
  return false;
}

bool EventEmitter::CheckPayloadType(std::string_view name, std::type_index type) {
  if (!CheckRegistered(name)) return false;
  if (*RegisteredEvents().PayloadType(name) != type) {
    base::log::Error("event {} emitted with a payload of another type; not emitted", base::JsonQuote(name));
    return false;
  }
  return true;
}

void EventEmitter::EmitEvent(std::string_view name, const nlohmann::ordered_json& payload) {
  if (CheckRegistered(name)) Deliver(name, payload);
}

std::string EventMessage(std::string_view name, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["event"] = std::string(name);
  message["data"] = payload;
  return base::ToJson(message);
}

}  // namespace kelvra::shell

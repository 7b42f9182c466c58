// Named events from the program to the page. Each name is registered once, at start-up, with the C++
// type of its payload; an emitter only delivers registered names, and a typed emit must use the
// registered type.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace kelvra::shell {

class EventRegistry {
 public:
  // Registers `name` with payload type T. Registering a name again with another type is refused.
  template <class T>
  bool Register(std::string name) {
    return Register(std::move(name), std::type_index(typeid(T)));
  }
  bool Register(std::string name, std::type_index payload_type);
  std::optional<std::type_index> PayloadType(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::type_index, std::less<>> events_;
};

// The process-wide registry the desktop shell and the development server deliver from.
EventRegistry& RegisteredEvents();

// Emits events to the page; callable from any thread. The payload is the event's one data item.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void EmitEvent(std::string_view name, const nlohmann::ordered_json& payload) = 0;

  // Serialises the payload with its to_json and emits it, after checking that `name` was
  // registered with type T (a mismatch is logged and nothing is emitted).
  template <class T>
  void Emit(std::string_view name, const T& payload) {
    if (!CheckPayloadType(name, std::type_index(typeid(T)))) return;
    nlohmann::ordered_json data = payload;
    EmitEvent(name, data);
  }

 protected:
  bool CheckPayloadType(std::string_view name, std::type_index type) const;
};

// The text of one event message for the page: {"event": name, "data": payload}.
std::string EventMessage(std::string_view name, const nlohmann::ordered_json& payload);

}  // namespace kelvra::shell

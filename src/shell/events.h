// Named events from the program to the page. Each name is registered once, at start-up, with the C++
// type of its payload; an emitter only delivers registered names, and a typed emit must use the
// registered type.
#pragma once

#include <map>
#include <memory>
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

// Emits events to the page; callable from any thread. Every emit is checked here, once for all
// transports: only a registered name is delivered, and a typed emit must use the registered type
// (a mismatch is logged and nothing is emitted).
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;

  // The payload is the event's one data item.
  void EmitEvent(std::string_view name, const nlohmann::ordered_json& payload);

  // Serialises the payload with its to_json and emits it.
  template <class T>
  void Emit(std::string_view name, const T& payload) {
    if (!CheckPayloadType(name, std::type_index(typeid(T)))) return;
    nlohmann::ordered_json data = payload;
    Deliver(name, data);
  }

 protected:
  // Hands a checked event to the page(s) of this transport; callable from any thread.
  virtual void Deliver(std::string_view name, const nlohmann::ordered_json& payload) = 0;

 private:
  static bool CheckRegistered(std::string_view name);
  static bool CheckPayloadType(std::string_view name, std::type_index type);
};

// The text of one event message for the page: {"event": name, "data": payload}.
std::string EventMessage(std::string_view name, const nlohmann::ordered_json& payload);

// The emitter of a shell with one window: events go to the window once it is attached (dropped
// before), each handed to `send` as its message text, on the emitting thread.
template <class Window>
class WindowEventEmitter final : public EventEmitter {
 public:
  using Send = void (*)(const std::shared_ptr<Window>& window, std::string message);
  explicit WindowEventEmitter(Send send) : send_(send) {}

  void Attach(std::shared_ptr<Window> window) {
    std::lock_guard lock(mu_);
    window_ = std::move(window);
  }

 protected:
  void Deliver(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::shared_ptr<Window> window;
    {
      std::lock_guard lock(mu_);
      window = window_;
    }
    if (window) send_(window, EventMessage(name, payload));
  }

 private:
  const Send send_;
  std::mutex mu_;
  std::shared_ptr<Window> window_;
};

}  // namespace kelvra::shell

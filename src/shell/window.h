// The installer window as the rest of the program sees it: bounds, centring, title and focus,
// callable from any thread. The desktop shell marshals each call to its user-interface thread.
#pragma once

#include <string>

namespace kelvra::shell {

// Screen position of the window's frame and size of its page area, in device-independent pixels.
struct Bounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Bounds&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  // The latest bounds: those last set through this handle, or as the window manager last placed it.
  virtual Bounds GetBounds() const = 0;
  virtual void SetBounds(const Bounds& bounds) = 0;
  virtual void Centre() = 0;
  virtual void SetTitle(const std::string& title) = 0;  // UTF-8
  virtual void Focus() = 0;
};

}  // namespace kelvra::shell

// A modal message box of the operating system, for failures that come before any window exists.
#pragma once

#include <string>

namespace kelvra::platform {

inline constexpr unsigned kMbIconError = 0x10;  // MB_ICONERROR with the single OK button

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // MessageBoxW without an owner window: blocks until the user dismisses it and returns the button
  // pressed (0 when the box could not be shown). Texts are UTF-16 code units without a NUL inside.
  virtual int Show(const std::wstring& message, const std::wstring& caption, unsigned flags) const = 0;
};

}  // namespace kelvra::platform

// MessageBoxW without an owner window.
#include <windows.h>

#include "platform/windows/web_runtime_windows.h"

namespace kelvra::platform::windows {
namespace {

class Win32MessageBoxes final : public MessageBoxes {
 public:
  int Show(const std::wstring& message, const std::wstring& caption, unsigned flags) const override {
    return MessageBoxW(nullptr, message.c_str(), caption.c_str(), flags);
  }
};

}  // namespace

const MessageBoxes& DefaultMessageBoxes() {
  static const Win32MessageBoxes boxes;
  return boxes;
}

}  // namespace kelvra::platform::windows

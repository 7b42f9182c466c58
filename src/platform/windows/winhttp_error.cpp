#include "platform/windows/winhttp_error.h"

#include <windows.h>

#include "platform/utf16.h"

namespace kelvra::platform {

std::string WinHttpError::Message() const {
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buffer = nullptr;
  DWORD len = 0;
  if (module) {
    len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                         module, static_cast<DWORD>(Code()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  if (len == 0 || buffer == nullptr) return ErrnoError::Message();  // the system's table, or the bare number
  // The texts end with ".\r\n"; the line break is not part of the message.
  while (len > 0 && (buffer[len - 1] == L'\r' || buffer[len - 1] == L'\n' || buffer[len - 1] == L' ')) --len;
  std::string message = FromUtf16(std::wstring_view(buffer, len));
  LocalFree(buffer);
  return message;
}

}  // namespace kelvra::platform

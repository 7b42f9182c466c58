// Error numbers of a Windows host: Win32 error codes, rendered by the system in the user's language.
#include <windows.h>

#include <string>

#include "platform/errors.h"

namespace kelvra::platform {
namespace {

std::string Utf8(const wchar_t* text, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, len, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ErrnoError::Message() const {
  wchar_t* buffer = nullptr;
  DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code_), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (len == 0 || buffer == nullptr) return "Winapi error #" + std::to_string(static_cast<unsigned>(code_));
  // The system's texts end with ".\r\n"; the trailing line break is not part of the message.
  while (len > 0 && (buffer[len - 1] == L'\r' || buffer[len - 1] == L'\n' || buffer[len - 1] == L' ')) --len;
  std::string message = Utf8(buffer, static_cast<int>(len));
  LocalFree(buffer);
  return message;
}

bool ErrnoError::IsPermission() const { return code_ == ERROR_ACCESS_DENIED; }
bool ErrnoError::IsNotExist() const {
  return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND;
}

}  // namespace kelvra::platform

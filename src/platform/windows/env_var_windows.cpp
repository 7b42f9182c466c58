#include <windows.h>

#include "platform/windows/env_var.h"
#include "platform/utf16.h"

namespace kelvra::platform::windows {

using platform::FromWide;
using platform::ToWide;

std::string EnvironmentVariable(std::string_view name) {
  const std::wstring wide_name = ToWide(name);
  std::wstring value(256, L'\0');
  // The variable may grow between calls: ask again with the size the last call needed.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    // A value that is no valid UTF-16 has no UTF-8 form: as if unset.
    if (n < value.size()) return FromWide(std::wstring_view(value.data(), n)).value_or("");
    value.resize(n);  // the size needed, NUL included
  }
  return "";
}

}  // namespace kelvra::platform::windows

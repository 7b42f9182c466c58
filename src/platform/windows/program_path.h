// The full path of this program's file, however long.
#pragma once

#include <windows.h>

#include <string>

namespace kelvra::platform::windows {

// Empty when the system cannot say.
inline std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that filled the buffer may have been cut short: ask again with more room.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace kelvra::platform::windows

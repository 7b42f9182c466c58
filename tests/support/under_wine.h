// Whether a Windows test program runs under Wine, whose system libraries differ from Windows' in a few
// places that tests name where they allow for it. Always false on other hosts.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelvra::testing {

inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace kelvra::testing

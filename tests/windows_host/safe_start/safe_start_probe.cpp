// Starts as the installer does (unless told "unrestricted"), then loads libraries the way the program
// and the components it uses do (its lazily imported ones too when restricted), and reports where each came from, one "name<TAB>path" line each,
// into the file named by its second argument. The first line is the image's DependentLoadFlags.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

#include "platform/windows/loaded_library.h"
#include "platform/windows/start/safe_start.h"

namespace {

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, n);
}

// The flags the loader read from this image's load configuration; -1 without one.
int DependentLoadFlags() {
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  if (entry.VirtualAddress == 0 || entry.Size < 0x50) return -1;
  const auto* config = reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY64*>(base + entry.VirtualAddress);
  return config->Reserved1;  // DependentLoadFlags
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const bool restricted = std::wstring(argv[1]) != L"unrestricted";
  if (restricted && !kelvra::platform::windows::RestrictLibrarySearch()) return 3;
  FILE* report = _wfopen(argv[2], L"w");
  if (!report) return 4;
  std::fwprintf(report, L"DependentLoadFlags\t%d\n", DependentLoadFlags());
  // A component's plain load by name, one that exists only beside the program, and the program's own
  // loads from the system folder.
  for (const wchar_t* name : {L"version.dll", L"kelvra_optional.dll"}) {
    HMODULE module = LoadLibraryW(name);
    std::fwprintf(report, L"%ls\t%ls\n", name, module ? ModulePath(module).c_str() : L"-");
  }
  for (const wchar_t* name : {L"xmllite.dll", L"wintrust.dll"}) {
    auto library = kelvra::platform::windows::LoadedLibrary::FromSystemFolder(name);
    std::fwprintf(report, L"%ls\t%ls\n", name,
                  library ? ModulePath(GetModuleHandleW(name)).c_str() : L"-");
  }
  // A library the program imports lazily: loaded by its first call, after the start-up's restriction.
  if (restricted) {
    HINTERNET session = WinHttpOpen(L"probe", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    if (session) WinHttpCloseHandle(session);
    HMODULE module = GetModuleHandleW(L"winhttp.dll");
    std::fwprintf(report, L"winhttp.dll\t%ls\n", module ? ModulePath(module).c_str() : L"-");
  }
  std::fclose(report);
  return 0;
}

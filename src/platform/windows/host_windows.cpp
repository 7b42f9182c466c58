// Windows facts. Functions that older Windows builds lack (IsWow64Process2) and the undocumented-for-
// applications RtlGetVersion are looked up at run time, so the program still starts without them.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/host_default.h"
#include "platform/windows/env_var.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

static_assert(sizeof(OSVERSIONINFOEXW) == 284);

using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// A function of a system library that every process has loaded, or null when this Windows lacks it.
template <class Fn>
Fn SystemFunction(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

base::Error LastError(const char* call) { return SyscallErrorFromErrno(call, static_cast<int>(GetLastError())); }

// A locale name from one of the functions that fill a LOCALE_NAME_MAX_LENGTH buffer.
base::Result<std::string> LocaleName(int (WINAPI* get)(LPWSTR, int), const char* call) {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  const int n = get(name, LOCALE_NAME_MAX_LENGTH);
  if (n <= 1) return base::Fail(LastError(call));
  return FromWide(std::wstring_view(name, static_cast<std::size_t>(n - 1)));
}

class Win32HostFacts final : public HostFacts {
 public:
  base::Result<Machine> NativeMachine() const override {
    auto is_wow64_process2 = SystemFunction<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
    if (!is_wow64_process2) return base::Fail(base::New("IsWow64Process2 is not available"));
    USHORT process = 0, native = 0;
    if (!is_wow64_process2(GetCurrentProcess(), &process, &native)) return base::Fail(LastError("IsWow64Process2"));
    switch (native) {
      case IMAGE_FILE_MACHINE_I386:
        return Machine::kI386;
      case IMAGE_FILE_MACHINE_AMD64:
        return Machine::kAmd64;
      case IMAGE_FILE_MACHINE_ARM64:
        return Machine::kArm64;
      default:
        return base::Fail(base::New("unknown machine " + std::to_string(native)));
    }
  }

  OsVersion Version() const override {
    // RtlGetVersion reports the real version whatever the compatibility manifest says.
    OsVersion v;
    auto rtl_get_version = SystemFunction<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
    if (!rtl_get_version) return v;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    (void)rtl_get_version(&info);
    v.major = info.dwMajorVersion;
    v.minor = info.dwMinorVersion;
    v.build = info.dwBuildNumber;
    return v;
  }

  base::Result<std::string> LocalAppDataFolder() const override {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
    if (FAILED(hr)) {
      CoTaskMemFree(path);
      return base::Fail(SyscallErrorFromErrno("SHGetKnownFolderPath", static_cast<int>(hr)));
    }
    auto folder = FromWide(path);
    CoTaskMemFree(path);
    return folder;
  }

  std::string Getenv(const std::string& name) const override { return windows::EnvironmentVariable(name); }

  base::Result<std::vector<std::string>> PreferredUILanguages() const override {
    ULONG count = 0, size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size))
      return base::Fail(LastError("GetUserPreferredUILanguages"));
    std::wstring buffer(size, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size))
      return base::Fail(LastError("GetUserPreferredUILanguages"));
    // A list of NUL-terminated names ended by an empty one.
    std::vector<std::string> out;
    std::wstring_view rest(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    while (!rest.empty() && rest.front() != L'\0') {
      const std::size_t end = rest.find(L'\0');
      auto name = FromWide(rest.substr(0, end));
      if (!name) return base::Fail(name.error());
      out.push_back(std::move(*name));
      if (end == std::wstring_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (out.empty()) return base::Fail(base::New("no preferred UI language"));
    return out;
  }

  base::Result<std::string> UserDefaultLocaleName() const override {
    return LocaleName(&GetUserDefaultLocaleName, "GetUserDefaultLocaleName");
  }

  base::Result<std::string> SystemDefaultLocaleName() const override {
    return LocaleName(&GetSystemDefaultLocaleName, "GetSystemDefaultLocaleName");
  }
};

}  // namespace

const HostFacts& DefaultHostFacts() {
  static const Win32HostFacts facts;
  return facts;
}

}  // namespace kelvra::platform

// The legacy install records on Windows: HKCU's uninstall list in the real registry (its 64-bit
// view), where the installer's discovery and legacy-uninstall step read them.
#include <windows.h>

#include "kelvra_service/uninstall_entry.h"
#include "platform/errors.h"
#include "platform/utf16.h"
#include "platform/windows/program_path.h"

namespace kelvra::kelvra_service {
namespace {

// Wraps a registry status as an error naming the action and key, such as "creating
// HKCU\SOFTWARE\...", with the LSTATUS handed on as an int code.
base::Error RegistryError(std::string_view what, const std::string& key, LSTATUS status) {
  return base::Wrap(std::string(what) + " HKCU\\" + key, platform::SyscallErrorFromErrno("registry", static_cast<int>(status)));
}

}  // namespace

base::Result<std::filesystem::path> ThisProgramPath() {
  std::wstring self = platform::windows::ProgramPath();
  if (self.empty()) return base::Fail(base::New("cannot find this program's own path"));
  return std::filesystem::path(self);
}

base::Status RegisterLegacyApp(const LegacyApp& app) {
  // The uninstall command names this program, so its path must be found before anything is
  // written.
  auto self = ThisProgramPath();
  if (!self) return base::Fail(self.error());
  auto values = UninstallEntryValues(app, *self);
  if (!values) return base::Fail(values.error());
  const std::string key = UninstallEntryKey(app.name);
  const std::wstring wide_key = platform::ToWide(key);
  RegDeleteTreeW(HKEY_CURRENT_USER, wide_key.c_str());  // an earlier entry of the app goes whole
  HKEY handle = nullptr;
  // KEY_WOW64_64KEY writes to the 64-bit registry view whatever this build's bitness.
  if (LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &handle, nullptr);
      status != ERROR_SUCCESS)
    return base::Fail(RegistryError("creating", key, status));
  // Keeps the first failing status; the loop stops there, so later values are not written.
  LSTATUS status = ERROR_SUCCESS;
  for (const auto& [name, value] : *values) {
    const std::wstring data = platform::ToWide(value);
    // REG_SZ size counts bytes and includes the terminating wide NUL: "1.0" is 4 wchar_t, 8 bytes.
    status = RegSetValueExW(handle, platform::ToWide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) break;
  }
  // The handle is closed on success and failure alike before the status is reported.
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS) return base::Fail(RegistryError("writing", key, status));
  return {};
}

base::Status UnregisterLegacyApp(std::string_view name) {
  const std::string key = UninstallEntryKey(name);
  // RegDeleteTreeW removes the key with all its subkeys and values.
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, platform::ToWide(key).c_str());
  // A missing key reports as not installed rather than as a registry error, as the
  // simulated-registry path does.
  if (status == ERROR_FILE_NOT_FOUND) return base::Fail(base::New(std::string(name) + " is not installed"));
  if (status != ERROR_SUCCESS) return base::Fail(RegistryError("deleting", key, status));
  return {};
}

}  // namespace kelvra::kelvra_service

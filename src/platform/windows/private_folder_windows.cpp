// A private folder on Windows: an access list of its own, protected from the parent's inheritable
// entries, that gives the current user full control and the system and the local administrators
// reading and running only. Files created inside inherit it.
#include <windows.h>
#include <sddl.h>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/private_folder.h"
#include "platform/state_files.h"
#include "platform/utf16.h"
#include "platform/windows/private_folder_windows.h"
#include "platform/windows/unique_handle.h"

namespace kelvra::platform {
namespace {

base::Error LastError(const char* call) { return SyscallErrorFromErrno(call, static_cast<int>(GetLastError())); }

// The current user's security identifier in its text form ("S-1-5-21-...").
base::Result<std::wstring> UserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return base::Fail(LastError("OpenProcessToken"));
  windows::UniqueHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return base::Fail(LastError("GetTokenInformation"));
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size))
    return base::Fail(LastError("GetTokenInformation"));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return base::Fail(LastError("ConvertSidToStringSidW"));
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(PSECURITY_DESCRIPTOR sd) : sd_(sd) {}
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() { LocalFree(sd_); }
  PSECURITY_DESCRIPTOR Get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_;
};

}  // namespace

base::Result<std::wstring> windows::PrivateFolderSecurity() {
  auto sid = UserSid();
  if (!sid) return base::Fail(sid.error());
  // P: protected, nothing inherited from the parent. OICI: files and folders inside inherit the entry.
  return L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;GRGX;;;SY)(A;OICI;GRGX;;;BA)";
}

base::Result<std::string> CreatePrivateFolder(const std::string& parent, std::string_view prefix) {
  auto sddl = windows::PrivateFolderSecurity();
  if (!sddl) return base::Fail(sddl.error());
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &raw, nullptr))
    return base::Fail(LastError("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  const SecurityDescriptor sd(raw);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), sd.Get(), FALSE};
  for (int attempt = 0;; ++attempt) {
    auto suffix = RandomHex(8);
    if (!suffix) return base::Fail(suffix.error());
    const std::string path = JoinPath(parent, std::string(prefix) + *suffix);
    auto wide = ToWideTerminated(path);
    if (!wide) return base::Fail(wide.error());
    if (CreateDirectoryW(wide->c_str(), &attributes)) return path;
    const DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS || attempt >= 3) return base::Fail(PathErrorFromErrno("mkdir", path, static_cast<int>(err)));
  }
}

base::Status RemoveEmptyFolder(const std::string& dir) {
  auto wide = ToWideTerminated(dir);
  if (!wide) return base::Fail(wide.error());
  if (!RemoveDirectoryW(wide->c_str())) return base::Fail(PathErrorFromErrno("remove", dir, static_cast<int>(GetLastError())));
  return {};
}

}  // namespace kelvra::platform

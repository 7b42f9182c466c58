// The emulator's lock on Windows: LockFileEx on the first byte of the lock file, waited for without
// a limit; closing the handle releases it, also when the process dies.
#include <windows.h>

#include "file_lock.h"
#include "platform/errors.h"
#include "platform/utf16.h"

namespace kelvra::powershell_emulator {

base::Result<FileLock> FileLock::Acquire(const std::string& lock_path) {
  platform::windows::UniqueHandle file(CreateFileW(platform::ToWide(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return base::Fail(platform::PathErrorFromErrno("open", lock_path, static_cast<int>(GetLastError())));
  OVERLAPPED at{};
  if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
    return base::Fail(platform::PathErrorFromErrno("lock", lock_path, static_cast<int>(GetLastError())));
  return FileLock(std::move(file));
}

}  // namespace kelvra::powershell_emulator

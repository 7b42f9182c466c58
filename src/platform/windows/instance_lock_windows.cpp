// The session lock is a named mutex in the logon session's namespace ("Local\"). Its handle stays
// open until the process ends, when the system releases it.
#include <windows.h>

#include "platform/instance_lock.h"
#include "platform/utf16.h"

namespace kelvra::platform {

InstanceLock AcquireSessionLock(const std::string& name) {
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, ToWide("Local\\" + name).c_str());
  // The name existed before the call: another process holds the lock.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (mutex) CloseHandle(mutex);
    return InstanceLock::kAlreadyHeld;
  }
  if (!mutex) return InstanceLock::kFailed;
  return InstanceLock::kAcquired;  // the handle is kept open on purpose
}

}  // namespace kelvra::platform

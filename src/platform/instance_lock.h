// A lock named per logon session: the named mutex on Windows, a flock()ed file in the per-session
// runtime folder on Linux. A held lock lives until the process ends.
#pragma once

#include <string>

namespace kelvra::platform {

enum class InstanceLock { kAcquired, kAlreadyHeld, kFailed };

// `name` is the object name without a session prefix, e.g. "KelvraDesktopInstaller-prod".
InstanceLock AcquireSessionLock(const std::string& name);

}  // namespace kelvra::platform

// Small questions the installer asks the operating system, the single-instance lock and the
// redirection of the debug log to the debugger output stream.
#pragma once

#include <string>
#include <string_view>

#include "base/log.h"
#include "platform/host.h"

namespace kelvra::windows_utils {

// True only when the machine's native architecture is Arm64 (even for an x64 build running emulated).
bool IsArm64(const platform::HostFacts& host);

// "packed.major.minor.build" where packed = build << 16 | minor << 8 | major, in 32-bit arithmetic.
std::string OSVersionString(const platform::OsVersion& v);

// False only when another process of this logon session holds the lock of `environment`.
bool AcquireInstanceMutex(std::string_view environment);
std::string InstanceMutexName(std::string_view environment);

// Hands every debug-log record, one call each, to the debugger output stream.
class DebugStringWriter final : public base::log::Writer {
 public:
  base::Result<std::size_t> Write(std::string_view record) override;
};

void RedirectLoggingToOutputDebugString();

}  // namespace kelvra::windows_utils

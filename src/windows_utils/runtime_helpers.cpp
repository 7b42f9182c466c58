#include "windows_utils/runtime_helpers.h"

#include <memory>

#include "platform/debug_output.h"
#include "platform/instance_lock.h"
#include "platform/standard_output.h"

namespace kelvra::windows_utils {

bool IsArm64(const platform::HostFacts& host) {
  auto machine = host.NativeMachine();
  return machine && *machine == platform::Machine::kArm64;
}


std::string OSVersionString(const platform::OsVersion& v) {
  std::uint32_t packed = (v.build << 16) | (v.minor << 8) | v.major;
  return std::to_string(packed) + "." + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.build);
}


std::string InstanceMutexName(std::string_view environment) {
  return "KelvraDesktopInstaller-" + std::string(environment);
}

bool AcquireInstanceMutex(std::string_view environment) {
  // Only a lock that is already held stops the installer; failing to create one does not.
  return platform::AcquireSessionLock(InstanceMutexName(environment)) !=
         platform::InstanceLock::kAlreadyHeld;
}

base::Result<std::size_t> DebugStringWriter::Write(std::string_view record) {
  if (auto wide = platform::ToUtf16(record); !wide) {
    platform::WriteStandardOutput("UTF conversion failed " + wide.error().message() + "\n");
    return base::Fail(wide.error());
  }
  if (auto written = platform::WriteDebugString(record); !written) return base::Fail(written.error());
  return record.size();
}

void RedirectLoggingToOutputDebugString() { base::log::SetWriter(std::make_shared<DebugStringWriter>()); }

}  // namespace kelvra::windows_utils

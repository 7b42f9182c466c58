// The installer's entry: the fixed start-up sequence, run once per process.
#include <cstdio>

#include "base/log.h"
#include "channels/online.h"
#include "config/config.h"
#include "windows_utils/runtime_helpers.h"
#include "windows_utils/theme_helpers.h"

namespace kelvra::ui {

int Main() {
  windows_utils::RedirectLoggingToOutputDebugString();

  if (!windows_utils::AcquireInstanceMutex()) {
    base::log::Info("Another installer instance is already running; exiting");
    return 0;
  }

  // The window, telemetry and the install service are not part of this build yet: report what the
  // program knows about this machine and stop.
  auto env = channels::LookupEnvironment(config::Environment());
  std::printf("Kelvra Desktop Installer %s (environment %s)\n", config::Version().c_str(),
              config::Environment().c_str());
  std::printf("OS version %s, Arm64 %s, dark mode %s\n", windows_utils::OSVersionString().c_str(),
              windows_utils::IsArm64() ? "yes" : "no", windows_utils::IsDarkMode() ? "yes" : "no");
  if (env) {
    std::printf("Service host %s; apps offered before the manifest arrives:\n", env->BaseApiUrl.c_str());
    for (const auto& app : env->GetBootstrapApps()) std::printf("  - %s\n", app.Name.c_str());
  }
  std::printf("The installer window is not built yet; nothing was installed.\n");
  return 0;
}

}  // namespace kelvra::ui

int main() { return kelvra::ui::Main(); }

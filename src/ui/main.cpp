// The installer's entry: the fixed start-up sequence, run once per process, around one installer
// session shown in the desktop window.
#include "base/log.h"
#include "config/config.h"
#include "platform/web_runtime.h"
#include "shell/window_host.h"
#include "ui/installer_session.h"
#include "ui/machine_parts.h"
#include "ui/web_runtime.h"
#include "ui/window_transport.h"
#include "windows_utils/runtime_helpers.h"
#ifdef _WIN32
#include "platform/windows/start/safe_start.h"
#endif

namespace kelvra::ui {

int Main() {
  windows_utils::RedirectLoggingToOutputDebugString();
  if (!windows_utils::AcquireInstanceMutex(config::Environment())) {
    base::log::Info("Another installer instance is already running; exiting");
    return 0;
  }

  // The machine is read here and handed on; the subsystems below ask nothing of it themselves.
  const SessionMachine machine = ThisMachine();
  InstallerSession session(machine, {});

  const MachineWebRuntime webRuntime(*machine.host, platform::DefaultWebRuntimeHost(), session.Settings().uiLocale);
  StartupAttempt startup(session.Tracker(), webRuntime.Parts());
  if (!startup.EnsureWebRuntime()) {
    session.DeliverQueuedTelemetry();
    return 1;
  }

  WindowTransport window(startup, shell::MachineWindowHost(*machine.host, *machine.registry));
  return session.Exit(session.Run(window));
}

}  // namespace kelvra::ui

int main() {
#ifdef _WIN32
  // Before anything can load a library: none is taken from the program's folder (Downloads).
  kelvra::platform::windows::RestrictLibrarySearch();
#endif
  kelvra::ui::RegisterPageEvents();
  return kelvra::ui::Main();
}

#include "ui/machine_parts.h"

#include "config/config.h"
#include "installer_utils/cache_folder.h"
#include "platform/host_default.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::ui {

ServiceParts MachineServiceParts(const platform::HostFacts& host, const platform::Registry& registry,
                                 HostSettings settings, tracking::Tracker tracker, base::Context context) {
  // One runner for the process; the installed-package cache is process-wide through the one service.
  static const windows_utils::PowerShellRunner powershell(platform::DefaultProcessLauncher());
  return ServiceParts{
      .environment = config::Environment(),
      .host = std::move(settings),
      .tracker = std::move(tracker),
      .autoInstallDefaultApp = config::AutoInstallEnabled(),
      .machine =
          MachineParts{
              .hostFacts = host,
              .newHttpClient = [] { return platform::NewHttpClient(); },
              .httpClient = platform::NewHttpClient(),
              .installedApps = std::make_shared<windows_utils::InstalledApps>(registry, powershell),
              // Fixed once per process, before any download.
              .downloadFolder = installer_utils::downloadCacheFolder(host),
              .powershell = powershell,
              .processes = platform::DefaultProcessTable(),
              .launcher = platform::DefaultProcessLauncher(),
              .registry = registry,
          },
      .context = std::move(context),
  };
}

SessionMachine ThisMachine() {
  const platform::HostFacts& host = platform::DefaultHostFacts();
  const platform::Registry& registry = platform::DefaultRegistry();
  return SessionMachine{
      .host = &host,
      .registry = &registry,
      .serviceParts =
          [&host, &registry](HostSettings settings, tracking::Tracker tracker) {
            return MachineServiceParts(host, registry, std::move(settings), std::move(tracker),
                                       base::Context::Background());
          },
  };
}

}  // namespace kelvra::ui

// A machine for services that are never asked to install anything: the page's small calls, the
// window and the session's wiring need its parts to exist, not to do anything. Real parts all the
// same: an empty file registry in a temporary folder and the host's process launcher.
#pragma once

#include <memory>
#include <string>

#include "platform/http.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/sim_registry.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "ui/service_parts.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::ui::testing {

class IdleMachine {
 public:
  // Parts for a service of `environment` with the settings the program read at start.
  ServiceParts Parts(std::string environment, HostSettings settings = {}) {
    return ServiceParts{
        .environment = std::move(environment),
        .host = std::move(settings),
        .machine =
            MachineParts{
                .hostFacts = host,
                .newHttpClient = [] { return platform::NewHttpClient(); },
                .httpClient = platform::NewHttpClient(),
                .installedApps = installedApps_,
                .downloadFolder = (dir_.path() / "downloads").string(),
                .powershell = powershell_,
                .processes = platform::DefaultProcessTable(),
                .launcher = platform::DefaultProcessLauncher(),
                .registry = *registry_,
            },
    };
  }

  kelvra::testing::FakeHost host;

 private:
  kelvra::testing::TempDir dir_{"kelvra-idle-machine"};
  std::unique_ptr<platform::Registry> registry_ = platform::NewFileRegistry((dir_.path() / "registry.json").string());
  windows_utils::PowerShellRunner powershell_{platform::DefaultProcessLauncher()};
  std::shared_ptr<windows_utils::InstalledApps> installedApps_ =
      std::make_shared<windows_utils::InstalledApps>(*registry_, powershell_);
};

}  // namespace kelvra::ui::testing

// What the install service works with: the settings read from the user and the machine at start,
// and the machine's parts. The program fills them from the machine; tests use temporary folders,
// loopback servers, a simulated registry and the PowerShell emulator.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "channels/manifest.h"
#include "channels/online.h"
#include "platform/host.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "tracking/tracking.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::ui {

// What the service answers about the user and the machine. The program's entry reads it once, so a
// theme or language change while the installer runs is not seen.
struct HostSettings {
  std::string uiLocale = "en-US";  // the negotiated interface locale
  bool darkMode = false;           // the user's app theme
  bool arm64 = false;              // a native Arm64 machine: x64-only rows are left out
};
HostSettings ReadHostSettings(const platform::HostFacts& host, const platform::Registry& registry);

// Machine parts left empty make the calls that need them fail cleanly (no manifest client: the list
// fails to load; no PowerShell: opening fails; a missing install part: every operation fails with
// the list of what is missing).
struct ServiceParts {
  std::string environment;  // the environment's name (the program gives the build's)
  // The environment's entry; looked up in the table by name when null (tests point one at loopback).
  std::shared_ptr<const channels::EnvConfigItem> envEntry;
  HostSettings host;
  tracking::Tracker tracker;  // the null tracker records nothing
  bool autoInstallDefaultApp = false;  // the build's automatic-install switch
  // Manifest requests: the machine's values for the request, and the client maker.
  const platform::HostFacts* hostFacts = nullptr;
  platform::HttpClientFactory newHttpClient;
  // The shared client for icons and downloads.
  std::shared_ptr<platform::HttpClient> httpClient;
  // The machine: installed apps (the process-wide package cache), the download cache folder,
  // PowerShell, running processes, programs, the registry.
  std::shared_ptr<windows_utils::InstalledApps> installedApps;
  std::string downloadFolder;
  const windows_utils::PowerShellRunner* powershell = nullptr;
  const platform::ProcessTable* processes = nullptr;
  const platform::ProcessLauncher* launcher = nullptr;
  const platform::Registry* registry = nullptr;
  // The program's context: its clock times every wait and retry. The program never cancels it:
  // work still running when the window closes is abandoned, and what it started runs on to its end
  // (tests cancel it to end the service's work).
  base::Context context = base::Context::Background();
};

}  // namespace kelvra::ui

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

// The machine the service works on. No part may be missing: the program takes them from this
// machine, tests from a simulated one. The referenced parts must outlive the service.
struct MachineParts {
  const platform::HostFacts& hostFacts;  // the machine's values for manifest requests
  platform::HttpClientFactory newHttpClient;  // makes the client of each manifest request
  std::shared_ptr<platform::HttpClient> httpClient;  // shared by icons and downloads; never null
  // Installed apps, through the process-wide package cache; never null.
  std::shared_ptr<windows_utils::InstalledApps> installedApps;
  std::string downloadFolder;  // the download cache folder, fixed before any download
  const windows_utils::PowerShellRunner& powershell;
  const platform::ProcessTable& processes;
  const platform::ProcessLauncher& launcher;
  const platform::Registry& registry;
};

struct ServiceParts {
  std::string environment;  // the environment's name (the program gives the build's)
  // The environment's entry; looked up in the table by name when null (tests point one at loopback).
  std::shared_ptr<const channels::EnvConfigItem> envEntry;
  HostSettings host;
  tracking::Tracker tracker;  // the null tracker records nothing
  bool autoInstallDefaultApp = false;  // the build's automatic-install switch
  MachineParts machine;
  // The program's context: its clock times every wait and retry. The program never cancels it:
  // work still running when the window closes is abandoned, and what it started runs on to its end
  // (tests cancel it to end the service's work).
  base::Context context = base::Context::Background();
};

}  // namespace kelvra::ui

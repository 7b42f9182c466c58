// The install service: the one object the installer page calls through the bridge. It answers the
// list calls with the catalogue records, sizes the window to the rows, and tells the page its theme
// and interface locale. The manifest list, install, pause and open methods join it with the install
// pipeline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "channels/manifest.h"
#include "channels/online.h"
#include "checklist/checklist.h"
#include "checklist/status.h"
#include "installer_utils/download.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "shell/bridge.h"
#include "shell/page_files.h"
#include "shell/window.h"
#include "tracking/tracking.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::ui {

using checklist::AppInstallationStatus;
using checklist::AppInstallationStatusUpdateEvent;
using checklist::kAppInstallUpdateEvent;
using checklist::StatusRecord;

// One row of the app list.
struct AvailableApp {
  std::string appName;
  std::string appByline;
  std::string appBylineKey;  // built-in tagline key, placeholder rows only
  std::string iconSrc;       // data URI
  std::shared_ptr<StatusRecord> appInstallationStatus;  // null: no status yet
  bool installByDefault = false;
  // The manifest entry the row was made from (not sent to the page); empty in placeholder rows.
  channels::DesktopInstallerApp metadata;
};
void to_json(nlohmann::ordered_json& out, const AvailableApp& app);

// The answer of the list calls.
struct AvailableApps {
  std::string title;
  std::string status;  // "loading", the manifest's type, or "error"
  std::string errorMessage;
  std::optional<std::vector<AvailableApp>> apps;  // none: null in JSON
};
void to_json(nlohmann::ordered_json& out, const AvailableApps& apps);

// The localised window title: the title message in the interface locale, with " Dev" or " Stg"
// for those environments.
std::string windowTitle(std::string_view locale, std::string_view environment);

// The default app icon (the page's own appicon.png) as a data URI.
const std::string& DefaultIconDataURI();
// The embedded icon file, compiled in from the page's appicon.png.
std::span<const shell::PageFile> DefaultIconFiles();


// What the service answers about the user and the machine. The program's entry reads it once, so a
// theme or language change while the installer runs is not seen.
struct HostSettings {
  std::string uiLocale = "en-US";  // the negotiated interface locale
  bool darkMode = false;           // the user's app theme
  bool arm64 = false;              // a native Arm64 machine: x64-only rows are left out
};
HostSettings ReadHostSettings(const platform::HostFacts& host, const platform::Registry& registry);

// What the install service works with. The program fills it from the machine; tests use temporary
// folders, loopback servers, a simulated registry and the PowerShell emulator. Parts left empty
// make the calls that need them fail cleanly (no manifest client: the list fails to load).
struct ServiceParts {
  std::string environment;  // the environment's name; the build's when empty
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

class AppInstallService : public std::enable_shared_from_this<AppInstallService> {
 public:
  explicit AppInstallService(ServiceParts parts);
  // Only the list placeholders, theme and locale: for an environment and host, nothing installable.
  AppInstallService(std::string environment, HostSettings host, tracking::Tracker tracker = {});
  AppInstallService(HostSettings host, tracking::Tracker tracker);  // the build's environment

  // Set once the window exists; list calls size it.
  void SetWindow(std::shared_ptr<shell::Window> window);
  // Where "appInstallUpdate" events go; set once the shell can emit them. Until then they are dropped.
  void SetEmitter(checklist::StatusEmitter emit);

  // ---- Page-facing methods ----
  AvailableApps GetInitialApps();
  // The catalogue: the manifest fetched once per run (a failure is kept like a success), each valid
  // entry's icon and installed state resolved in parallel, the "manifest" stage recorded.
  AvailableApps GetAvailableApps();
  std::string GetUILocale() const;
  bool IsDarkMode() const;
  // Starts (or restarts) the app's operation; does nothing before the list has loaded or for an
  // unknown app. Initiators other than "all_apps", "single_app" and "automatic" count as "single_app".
  void InstallOrUpgradeAppByName(const std::string& appName, const std::string& initiator);
  // Cancels the app's running operation, if any.
  void PauseInstallation(const std::string& appName);
  // Opens the app through its launch URL, recording the "open" stage.
  base::Status LaunchApp(const std::string& appName);

  // ---- Start-up ----
  // Installs the environment's default app when the switch is on and it is missing or installed by
  // the old setup program. Runs on the caller's task.
  void InstallDefaultAppAtStartup();
  // The same on a background task of its own; returns at once.
  void StartInstallDefaultAppAtStartup();

  // Registers an operation for the row (cancelling the app's running one) and starts its pipeline on
  // a task of its own; returns at once.
  void InstallOrUpgradeApp(AvailableApp row, std::string initiator);

  // The window title in the service's interface locale and environment.
  std::string WindowTitle() const;

  // The live-status map: app name -> status record of the app's latest operation.
  void storeLiveStatus(const std::string& appName, std::shared_ptr<StatusRecord> record);
  std::shared_ptr<StatusRecord> liveStatus(const std::string& appName) const;
  // Rows of apps with a live record share that record; other rows are left untouched.
  void overlayLiveStatus(std::vector<AvailableApp>& rows) const;
  // Fits the window to `count` rows; centres, titles and focuses it the first time.
  void sizeWindowForApps(std::size_t count);

  // Background tasks (operations, the catalogue's icon and status tasks) still running.
  std::size_t RunningTasks() const;
  // Waits until no background task runs; false when `limit` passed first. For tests and tools.
  bool WaitForTasks(std::chrono::milliseconds limit);

  // Registers the page-facing methods on the bridge; unknown names stay errors there.
  void BindTo(shell::Dispatcher& bridge);

 private:
  // ---- Catalogue ----
  void recordSkippedApp(const AvailableApp& row);

  // ---- Operations ----
  struct ArtifactDownload {
    std::string path;
    std::int64_t expectedBytes = 0;
    base::Error error;
  };
  void runPipeline(AvailableApp row, std::string initiator, std::shared_ptr<checklist::appOperation> operation,
                   base::Context ctx, std::shared_ptr<checklist::upgradeAppChecklist> list,
                   tracking::App app, std::string operationID);
  ArtifactDownload downloadAndTrackArtifact(const base::Context& ctx, const tracking::App& app, const AvailableApp& row,
                                            const std::string& operationID, const std::string& initiator,
                                            checklist::RunStep& step);
  void finishOperation(const std::string& appName, const std::shared_ptr<checklist::appOperation>& operation,
                       checklist::upgradeAppChecklist& list);

  // ---- Opening ----
  base::Status launchAppByName(const std::string& appName);

  // ---- Install pipeline helpers (pipeline.cpp) ----
  // Why this service cannot run an operation of the kind (MSIX or setup program): the machine parts
  // it lacks; none when it has them all.
  base::Error missingMachineParts(bool msix) const;
  // Changes the operation's status record outside its steps and emits it at once, unless the
  // operation has been replaced.
  void updateStatusDirectly(const std::string& appName, const checklist::upgradeAppChecklist& list,
                            const std::function<void(AppInstallationStatus&)>& change);

  // ---- Start-up ----
  void clearStartupActivity(const std::string& appName, bool installed, bool canUpgrade);

  // ---- Shared ----
  // Emits "appInstallUpdate" for the app with the given status.
  void emitStatus(const std::string& appName, const AppInstallationStatus& status);
  // The stored list, or null before the first GetAvailableApps has finished.
  std::shared_ptr<const AvailableApps> storedApps() const;
  // The environment's entry: the given one, else the table's; null when there is none.
  std::shared_ptr<const channels::EnvConfigItem> envEntry() const;
  // Runs `task` on a new thread counted by RunningTasks; the thread keeps the service alive.
  void startTask(std::function<void()> task);

  const ServiceParts parts_;
  const std::string environment_;

  mutable std::mutex apps_mu_;
  std::shared_ptr<const AvailableApps> apps_;  // published once complete

  checklist::OperationMap cancelContextsForAppInstallations_;

  mutable std::mutex live_mu_;
  std::map<std::string, std::shared_ptr<StatusRecord>, std::less<>> liveInstallStatus_;

  mutable std::mutex emit_mu_;
  checklist::StatusEmitter emit_;

  std::mutex window_mu_;  // the window handle and windowPlaced_; held for a whole sizing
  std::shared_ptr<shell::Window> window_;
  bool windowPlaced_ = false;

  mutable std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  std::size_t tasks_ = 0;
};

// Normalises an initiator: "all_apps", "single_app" and "automatic" stay, anything else is "single_app".
std::string normalizeInitiator(std::string_view initiator);
// True when the error is, or wraps, a hash mismatch or a failed hash calculation.
bool isHashFailure(const base::Error& err);

// The first row of the list named exactly `appName`, or null (also when no list is loaded).
const AvailableApp* findAppRow(const AvailableApps* apps, std::string_view appName);

// Window height for a number of app rows, in device-independent pixels.
int windowHeightForApps(std::size_t count);

}  // namespace kelvra::ui

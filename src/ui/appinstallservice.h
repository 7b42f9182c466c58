// The install service: the one object the installer page calls through the bridge. It answers the
// list calls with the catalogue's records, sizes the window to the rows, and tells the page its theme
// and interface locale; installing, pausing and opening go to the operations and the opener, and the
// automatic install at start-up to its own part. The service owns its parts and the runner their
// background work runs on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/task_runner.h"
#include "channels/online.h"
#include "checklist/status.h"
#include "shell/bridge.h"
#include "shell/window.h"
#include "ui/app_icon.h"
#include "ui/app_opener.h"
#include "ui/app_rows.h"
#include "ui/app_window.h"
#include "ui/catalogue.h"
#include "ui/operations.h"
#include "ui/service_parts.h"
#include "ui/startup_install.h"
#include "ui/status_board.h"

namespace kelvra::ui {

// The localised window title: the title message in the interface locale, with " Dev" or " Stg"
// for those environments.
std::string windowTitle(std::string_view locale, std::string_view environment);

class AppInstallService : public std::enable_shared_from_this<AppInstallService> {
 public:
  explicit AppInstallService(ServiceParts parts);
  AppInstallService(const AppInstallService&) = delete;
  AppInstallService& operator=(const AppInstallService&) = delete;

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

  // Background tasks (operations, the automatic install) still running.
  std::size_t RunningTasks() const;
  // Waits until no background task runs; false when `limit` passed first. For tests and tools.
  bool WaitForTasks(std::chrono::milliseconds limit);

  // Registers the page-facing methods on the bridge; unknown names stay errors there.
  void BindTo(shell::Dispatcher& bridge);

 private:
  // Runs `task` on a thread of the service's runner; the task keeps the service alive.
  void startTask(std::function<void()> task);

  // The parts are made once, each given what it works with; later ones use earlier ones.
  const ServiceParts parts_;
  const std::shared_ptr<const channels::EnvConfigItem> env_;  // null: unknown environment
  const std::string title_;
  StatusBoard board_;
  AppWindow window_;
  Catalogue catalogue_;
  AppOpener opener_;
  Operations operations_;
  StartupInstall startup_;
  // Operations and the automatic install. Work still running when the window closes is abandoned,
  // never cancelled: what it started (a setup program, an uninstaller) runs on to its end. Last, so
  // it goes first.
  base::TaskRunner tasks_{base::TaskRunner::AtDestruction::kAbandonRunningTasks};
};

}  // namespace kelvra::ui

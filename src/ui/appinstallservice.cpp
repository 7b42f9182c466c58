/*
 * Builds the service's parts once from one set of inputs and answers the page's bridge calls by
 * handing each to the part that owns it. Placeholder rows come from the environment's bootstrap
 * list and the full list from the catalogue; installs and pauses go to the operations, and opening
 * goes to the opener. Background work goes to the service's runner, and each task keeps the
 * service alive; when posting fails, the task runs on the caller's thread instead.
 */
#include "ui/appinstallservice.h"

#include <utility>

#include "base/log.h"
#include "i18n/message.h"

namespace kelvra::ui {

// Any other environment, an empty one included, gets the bare message; "stg" gives the message
// followed by " Stg".
std::string windowTitle(std::string_view locale, std::string_view environment) {
  std::string title = i18n::Message(locale, "desktopWindowsInstaller.window.title");
  if (environment == "dev") title += " Dev";
  if (environment == "stg") title += " Stg";
  return title;
}

namespace {

// The environment's entry: the given one, else the table's; null when there is none.
std::shared_ptr<const channels::EnvConfigItem> environmentEntry(const ServiceParts& parts) {
  // A given entry wins over the table, so a caller can supply an environment the table lacks.
  return parts.envEntry ? parts.envEntry : channels::LookupEnvironment(parts.environment);
}

}  // namespace

// Members are built in declaration order, and each initialiser reads parts_, never the moved-from
// parameter. The later parts get references to the board, the window and the earlier parts, all
// already built. The task callback posts to tasks_, which is built after all of them.
AppInstallService::AppInstallService(ServiceParts parts)
    : parts_(std::move(parts)),
      env_(environmentEntry(parts_)),
      title_(windowTitle(parts_.host.uiLocale, parts_.environment)),
      window_(title_),
      catalogue_(parts_, env_, title_, board_, window_),
      opener_(parts_, catalogue_),
      operations_(parts_, board_, opener_, [this](std::function<void()> task) { startTask(std::move(task)); }),
      startup_(parts_, env_, board_, operations_) {}

void AppInstallService::SetWindow(std::shared_ptr<shell::Window> window) { window_.Set(std::move(window)); }

void AppInstallService::SetEmitter(checklist::StatusEmitter emit) { board_.SetEmitter(std::move(emit)); }

void AppInstallService::startTask(std::function<void()> task) {
  // The task holds the service, so the service outlives it.
  std::function<void()> work = [self = shared_from_this(), task = std::move(task)] { task(); };
  // If the runner refuses the task, it runs here, so the caller waits until it ends, even one that
  // is meant to return at once.
  if (auto posted = tasks_.Post(work); !posted) {
    base::log::Error("Running a background task on the caller's thread: {}", posted.error().message());
    work();
  }
}

// ---- Page-facing methods ----

AvailableApps AppInstallService::GetInitialApps() {
  AvailableApps answer;
  answer.status = "loading";
  // With no environment entry, the answer stays "loading" with no title and null apps.
  if (!env_) return answer;

  std::vector<AvailableApp> rows;
  for (const auto& app : env_->GetBootstrapApps(parts_.host.arm64)) {
    AvailableApp row;
    row.appName = app.Name;
    row.appBylineKey = app.BylineKey;
    row.iconSrc = DefaultIconDataURI();
    rows.push_back(std::move(row));
  }
  // An operation already running, such as the start-up install, shows its progress in these
  // placeholder rows too.
  board_.Overlay(rows);
  window_.FitToApps(rows.size());
  answer.title = title_;
  answer.apps = std::move(rows);
  return answer;
}

AvailableApps AppInstallService::GetAvailableApps() { return catalogue_.Get(); }

std::string AppInstallService::GetUILocale() const { return parts_.host.uiLocale; }

bool AppInstallService::IsDarkMode() const { return parts_.host.darkMode; }

void AppInstallService::InstallOrUpgradeAppByName(const std::string& appName, const std::string& initiator) {
  // Before the catalogue has stored a list, the snapshot is null and the call does nothing. The
  // row found is copied into the operation, so the snapshot is held only for this call.
  const auto apps = catalogue_.Stored();
  if (const AvailableApp* row = findAppRow(apps.get(), appName)) InstallOrUpgradeApp(*row, initiator);
}

void AppInstallService::PauseInstallation(const std::string& appName) { operations_.Pause(appName); }

base::Status AppInstallService::LaunchApp(const std::string& appName) { return opener_.Launch(appName); }

// ---- Start-up and operations ----

void AppInstallService::InstallDefaultAppAtStartup() { startup_.Run(); }

void AppInstallService::StartInstallDefaultAppAtStartup() {
  startTask([this] { InstallDefaultAppAtStartup(); });
}

void AppInstallService::InstallOrUpgradeApp(AvailableApp row, std::string initiator) {
  operations_.Start(std::move(row), std::move(initiator));
}

std::size_t AppInstallService::RunningTasks() const { return tasks_.Running(); }

bool AppInstallService::WaitForTasks(std::chrono::milliseconds limit) { return tasks_.WaitIdle(limit); }

// ---- Title, window and live status ----

std::string AppInstallService::WindowTitle() const { return title_; }

void AppInstallService::storeLiveStatus(const std::string& appName, std::shared_ptr<StatusRecord> record) {
  board_.Store(appName, std::move(record));
}

std::shared_ptr<StatusRecord> AppInstallService::liveStatus(const std::string& appName) const {
  return board_.Live(appName);
}

void AppInstallService::overlayLiveStatus(std::vector<AvailableApp>& rows) const { board_.Overlay(rows); }

void AppInstallService::sizeWindowForApps(std::size_t count) { window_.FitToApps(count); }

// ---- Bridge bindings ----

void AppInstallService::BindTo(shell::Dispatcher& bridge) {
  bridge.Bind("GetInitialApps", *this, &AppInstallService::GetInitialApps);
  bridge.Bind("GetUILocale", *this, &AppInstallService::GetUILocale);
  bridge.Bind("IsDarkMode", *this, &AppInstallService::IsDarkMode);
  bridge.Bind("GetAvailableApps", *this, &AppInstallService::GetAvailableApps);
  bridge.Bind("InstallOrUpgradeAppByName", *this, &AppInstallService::InstallOrUpgradeAppByName);
  bridge.Bind("PauseInstallation", *this, &AppInstallService::PauseInstallation);
  // A failure to open reaches the page as the call's error.
  bridge.Bind("LaunchApp", *this, &AppInstallService::LaunchApp);
}

}  // namespace kelvra::ui

#include "ui/appinstallservice.h"

#include <array>
#include <utility>

#include "base/base64.h"
#include "base/log.h"
#include "channels/online.h"
#include "i18n/locale.h"
#include "i18n/message.h"
#include "windows_utils/runtime_helpers.h"
#include "tracking/errors.h"
#include "ui/app_icon.h"
#include "windows_utils/theme_helpers.h"

namespace kelvra::ui {

// ---- JSON forms ----

void to_json(nlohmann::ordered_json& out, const AvailableApp& app) {
  out = nlohmann::ordered_json::object();
  out["appName"] = app.appName;
  out["appByline"] = app.appByline;
  out["appBylineKey"] = app.appBylineKey;
  out["iconSrc"] = app.iconSrc;
  if (app.appInstallationStatus)
    out["appInstallationStatus"] = app.appInstallationStatus->Get();
  else
    out["appInstallationStatus"] = nullptr;
  out["installByDefault"] = app.installByDefault;
}

void to_json(nlohmann::ordered_json& out, const AvailableApps& apps) {
  out = nlohmann::ordered_json::object();
  out["title"] = apps.title;
  out["status"] = apps.status;
  out["errorMessage"] = apps.errorMessage;
  if (apps.apps) {
    out["apps"] = nlohmann::ordered_json::array();
    for (const auto& app : *apps.apps) out["apps"].push_back(app);
  } else {
    out["apps"] = nullptr;
  }
}

// ---- Title and icon ----

std::string windowTitle(std::string_view locale, std::string_view environment) {
  std::string title = i18n::Message(locale, "desktopWindowsInstaller.window.title");
  if (environment == "dev") title += " Dev";
  if (environment == "stg") title += " Stg";
  return title;
}

const std::string& DefaultIconDataURI() {
  static const std::string uri = [] {
    const auto files = DefaultIconFiles();
    return std::string(kIconDataURIPrefix) + base::EncodeBase64(files.empty() ? std::string_view() : files.front().Bytes());
  }();
  return uri;
}

// ---- The service ----

HostSettings ReadHostSettings(const platform::HostFacts& host, const platform::Registry& registry) {
  return {.uiLocale = i18n::negotiateUILocale(host),
          .darkMode = windows_utils::IsDarkMode(registry),
          .arm64 = windows_utils::IsArm64(host)};
}

AppInstallService::AppInstallService(ServiceParts parts)
    : parts_(std::move(parts)), environment_(parts_.environment) {}
AppInstallService::AppInstallService(std::string environment, HostSettings host, tracking::Tracker tracker)
    : AppInstallService(ServiceParts{.environment = std::move(environment), .host = std::move(host),
                                     .tracker = std::move(tracker)}) {}

void AppInstallService::SetEmitter(checklist::StatusEmitter emit) {
  std::lock_guard lock(emit_mu_);
  emit_ = std::move(emit);
}

void AppInstallService::emitStatus(const std::string& appName, const AppInstallationStatus& status) {
  checklist::StatusEmitter emit;
  {
    std::lock_guard lock(emit_mu_);
    emit = emit_;
  }
  if (emit) emit(AppInstallationStatusUpdateEvent{.appName = appName, .installationStatus = status});
}

std::shared_ptr<const channels::EnvConfigItem> AppInstallService::envEntry() const {
  return parts_.envEntry ? parts_.envEntry : channels::LookupEnvironment(environment_);
}

std::shared_ptr<const AvailableApps> AppInstallService::storedApps() const {
  std::lock_guard lock(apps_mu_);
  return apps_;
}

void AppInstallService::startTask(std::function<void()> task) {
  // The task holds the service, so the service outlives it.
  std::function<void()> work = [self = shared_from_this(), task = std::move(task)] { task(); };
  if (auto posted = tasks_.Post(work); !posted) {
    base::log::Error("Running a background task on the caller's thread: {}", posted.error().message());
    work();
  }
}

void AppInstallService::StartInstallDefaultAppAtStartup() {
  startTask([this] { InstallDefaultAppAtStartup(); });
}

std::size_t AppInstallService::RunningTasks() const { return tasks_.Running(); }

bool AppInstallService::WaitForTasks(std::chrono::milliseconds limit) { return tasks_.WaitIdle(limit); }

std::string normalizeInitiator(std::string_view initiator) {
  if (initiator == tracking::InitiatorAllApps.str() || initiator == tracking::InitiatorAutomatic.str())
    return std::string(initiator);
  return tracking::InitiatorSingleApp.str();
}

bool isHashFailure(const base::Error& err) {
  return err.is(tracking::ErrHashMismatch) || err.is(tracking::ErrHashCalculationFailed);
}

void AppInstallService::SetWindow(std::shared_ptr<shell::Window> window) {
  std::lock_guard lock(window_mu_);
  window_ = std::move(window);
}

AvailableApps AppInstallService::GetInitialApps() {
  AvailableApps answer;
  answer.status = "loading";
  auto env = envEntry();
  if (!env) return answer;

  std::vector<AvailableApp> rows;
  for (const auto& app : env->GetBootstrapApps(parts_.host.arm64)) {
    AvailableApp row;
    row.appName = app.Name;
    row.appBylineKey = app.BylineKey;
    row.iconSrc = DefaultIconDataURI();
    rows.push_back(std::move(row));
  }
  overlayLiveStatus(rows);
  sizeWindowForApps(rows.size());
  answer.title = WindowTitle();
  answer.apps = std::move(rows);
  return answer;
}

std::string AppInstallService::GetUILocale() const { return parts_.host.uiLocale; }

bool AppInstallService::IsDarkMode() const { return parts_.host.darkMode; }

std::string AppInstallService::WindowTitle() const { return windowTitle(parts_.host.uiLocale, environment_); }

void AppInstallService::storeLiveStatus(const std::string& appName, std::shared_ptr<StatusRecord> record) {
  std::lock_guard lock(live_mu_);
  liveInstallStatus_.insert_or_assign(appName, std::move(record));
}

std::shared_ptr<StatusRecord> AppInstallService::liveStatus(const std::string& appName) const {
  std::lock_guard lock(live_mu_);
  auto it = liveInstallStatus_.find(appName);
  return it == liveInstallStatus_.end() ? nullptr : it->second;
}

void AppInstallService::overlayLiveStatus(std::vector<AvailableApp>& rows) const {
  for (auto& row : rows)
    if (auto record = liveStatus(row.appName)) row.appInstallationStatus = std::move(record);
}

const AvailableApp* findAppRow(const AvailableApps* apps, std::string_view appName) {
  if (!apps || !apps->apps) return nullptr;
  for (const auto& row : *apps->apps)
    if (row.appName == appName) return &row;
  return nullptr;
}

int windowHeightForApps(std::size_t count) { return 200 + 42 * static_cast<int>(count); }

void AppInstallService::sizeWindowForApps(std::size_t count) {
  std::lock_guard lock(window_mu_);
  if (!window_) return;
  const int height = windowHeightForApps(count);
  shell::Bounds bounds = window_->GetBounds();
  if (bounds.height != height) {
    bounds.height = height;
    window_->SetBounds(bounds);
  }
  if (!windowPlaced_) {
    windowPlaced_ = true;
    window_->Centre();
    window_->SetTitle(WindowTitle());
    window_->Focus();
  }
}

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

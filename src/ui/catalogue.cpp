#include "ui/catalogue.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/gofmt.h"
#include "base/log.h"
#include "i18n/message.h"
#include "tracking/failure.h"
#include "ui/app_icon.h"
#include "ui/app_rows.h"
#include "ui/entry_rules.h"

namespace kelvra::ui {

namespace {

// The status a row shows before any operation touches it, for the app's installed state: pending,
// no progress.
std::shared_ptr<StatusRecord> computedStatus(const windows_utils::InstallState& state, const AvailableApp& row) {
  const UpgradeDecision decision = evaluateUpgrade(row.appName, state.version, state.kind, row.metadata);
  return std::make_shared<StatusRecord>(AppInstallationStatus{
      .isInstalled = state.installed,
      .currentVersion = decision.currentVersion,
      .nextVersion = decision.nextVersion,
      .canUpgrade = decision.canUpgrade,
      .canOpen = state.installed,
  });
}

bool installedWithoutOffer(const AvailableApp& row) {
  if (!row.appInstallationStatus) return false;
  const AppInstallationStatus status = row.appInstallationStatus->Get();
  return status.isInstalled && !status.canUpgrade;
}

// Threads that look up installed states: the look-ups share one cached package list and are short,
// so a few threads keep every core busy without a thread per row.
std::size_t statusThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

// The row's status, or, when working it out fails, the status of an app that is not installed.
std::shared_ptr<StatusRecord> statusOrNotInstalled(windows_utils::InstalledApps& installedApps,
                                                   const AvailableApp& row) {
  try {
    return computedStatus(installedApps.IsAppInstalledByName(row.appName), row);
  } catch (const std::exception& e) {
    base::log::Error("Cannot tell whether app {} is installed, shown as not installed: {}", row.appName, e.what());
  }
  try {
    return computedStatus(windows_utils::InstallState{}, row);
  } catch (const std::exception&) {
    return nullptr;  // no memory even for that: the row shows no status
  }
}

// Works out the installed state of every row on a few threads of its own and the icons of every row
// in one batch on the calling thread, all at once, and returns when all have ended. The rows are
// complete before the first look-up starts and are neither moved nor resized until this returns, and
// each look-up writes only its own row; one lock, made for this call, serialises those writes.
void resolveRows(std::vector<AvailableApp>& rows, windows_utils::InstalledApps& installedApps,
                 platform::HttpClient& iconClient, const base::Context& ctx) {
  std::mutex rowsMu;
  std::atomic<std::size_t> nextStatus{0};
  auto lookUpStatuses = [&] {
    for (std::size_t i = nextStatus++; i < rows.size(); i = nextStatus++) {
      auto status = statusOrNotInstalled(installedApps, rows[i]);
      std::lock_guard lock(rowsMu);
      rows[i].appInstallationStatus = std::move(status);
    }
  };
  std::vector<std::jthread> statusWorkers;  // joined before the rows are read again
  for (std::size_t i = 0; i < statusThreads(); ++i) {
    try {
      statusWorkers.emplace_back(lookUpStatuses);
    } catch (const std::system_error& e) {
      // The threads already started, and this one once the icons are in, do the look-ups.
      base::log::Error("Looking up installed apps on fewer threads: {}", e.what());
      break;
    }
  }

  std::vector<std::string> urls;
  try {
    urls.reserve(rows.size());
    for (auto& row : rows) {
      base::log::Info("App {} has icon thumbnail at {}", row.appName, row.iconSrc.str());
      urls.push_back(row.iconSrc.str());
    }
    std::vector<std::string> icons = fetchIconDataURIs(ctx, iconClient, std::move(urls));
    std::lock_guard lock(rowsMu);
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i].iconSrc = icons[i].empty() ? SharedDefaultIconDataURI() : base::SharedText(std::move(icons[i]));
  } catch (const std::exception& e) {
    base::log::Error("Showing the default icon for every app: {}", e.what());
    std::lock_guard lock(rowsMu);
    for (auto& row : rows) row.iconSrc = SharedDefaultIconDataURI();
  }
  lookUpStatuses();
}

}  // namespace

Catalogue::Catalogue(const ServiceParts& parts, std::shared_ptr<const channels::EnvConfigItem> env, std::string title,
                     const StatusBoard& board, AppWindow& window)
    : parts_(parts), env_(std::move(env)), title_(std::move(title)), board_(board), window_(window) {}

std::shared_ptr<const AvailableApps> Catalogue::Stored() const {
  std::lock_guard lock(mu_);
  return apps_;
}

AvailableApps Catalogue::Get() {
  if (auto stored = Stored()) return *stored;

  const auto& env = env_;
  AvailableApps answer{.title = title_, .status = "error", .errorMessage = "Not loaded"};

  auto attempt = parts_.tracker.Start(tracking::StageManifest);
  // The manifest client's own limit (a minute on the program's clock) is the only deadline: the
  // program's context has none, and closing the window cancels it.
  base::Result<channels::GetDesktopInstallerManifestResponse> manifest =
      base::Fail(base::New("unknown environment " + base::Quote(parts_.environment)));
  if (env)
    manifest = channels::GetDesktopInstallers(*env, parts_.context, parts_.machine.newHttpClient,
                                              parts_.machine.hostFacts, parts_.host.uiLocale);
  if (!manifest) {
    const base::Error& err = manifest.error();
    answer.errorMessage = i18n::Message(parts_.host.uiLocale, "desktopWindowsInstaller.appList.loadFailed",
                                        {{"error", err.message()}});
    parts_.tracker.Finish(attempt, tracking::StatusFailed,
                          {tracking::WithDetails(tracking::FailureDetails(err, tracking::StageManifest))});
  } else {
    std::vector<AvailableApp> rows;
    rows.reserve(manifest->Apps.size());
    int invalid = 0;
    for (auto& entry : manifest->Apps) {
      if (!isValidManifestApp(entry)) {
        base::log::Error("Ignoring invalid manifest descriptor for app {} ({})", base::Quote(entry.AppName),
                         base::Quote(entry.AppId));
        ++invalid;
        continue;
      }
      AvailableApp row;
      row.appName = entry.AppName;
      row.appByline = entry.AppByline;
      row.iconSrc = entry.AppIconURL;
      row.installByDefault = parts_.autoInstallDefaultApp && env->DefaultAppToInstall.Name == entry.AppName;
      row.metadata = std::move(entry);
      rows.push_back(std::move(row));
    }
    resolveRows(rows, *parts_.machine.installedApps, *parts_.machine.httpClient, parts_.context);
    board_.Overlay(rows);

    int installed = 0;
    for (const auto& row : rows)
      if (row.appInstallationStatus && row.appInstallationStatus->Get().isInstalled) ++installed;
    tracking::Details details;
    details.ManifestAppCount = static_cast<int>(rows.size());
    details.InvalidManifestAppCount = invalid;
    details.AlreadyInstalledAppCount = installed;
    parts_.tracker.Finish(attempt, tracking::StatusSucceeded, {tracking::WithDetails(details)});
    for (const auto& row : rows)
      if (installedWithoutOffer(row)) recordSkippedApp(row);

    answer.status = manifest->Type;
    answer.apps = std::move(rows);
  }

  auto published = std::make_shared<const AvailableApps>(std::move(answer));
  {
    std::lock_guard lock(mu_);
    apps_ = published;
  }
  window_.FitToApps(published->apps ? published->apps->size() : 0);
  return *published;
}

void Catalogue::recordSkippedApp(const AvailableApp& row) const {
  auto app = std::make_shared<const tracking::App>(tracking::App{
      .ID = row.metadata.AppId, .Version = row.metadata.AppVersion, .Operation = tracking::OperationInstall});
  const std::string operationID = tracking::NewID();
  std::vector<tracking::Stage> stages;
  if (row.metadata.MsixDownloadUrl.empty()) stages = {tracking::StageDownload, tracking::StageVerification};
  stages.push_back(tracking::StageInstallation);
  tracking::Details details;
  details.SkipReason = tracking::SkipReasonAlreadyInstalled;
  for (const auto& stage : stages)
    parts_.tracker.Record(stage, tracking::StatusSkipped,
                          {tracking::WithApp(app), tracking::WithAppOperationID(operationID),
                           tracking::WithInitiator(tracking::InitiatorAutomatic), tracking::WithDetails(details)});
}

}  // namespace kelvra::ui

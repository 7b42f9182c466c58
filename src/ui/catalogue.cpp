#include "ui/catalogue.h"

#include <memory>
#include <mutex>
#include <functional>
#include <utility>
#include <vector>

#include "base/gofmt.h"
#include "base/log.h"
#include "base/task_runner.h"
#include "i18n/message.h"
#include "tracking/failure.h"
#include "ui/app_icon.h"
#include "ui/app_rows.h"
#include "ui/entry_rules.h"

namespace kelvra::ui {

namespace {

// The status a row shows before any operation touches it: pending, no progress.
std::shared_ptr<StatusRecord> computedStatus(windows_utils::InstalledApps& installedApps, const AvailableApp& row) {
  const windows_utils::InstallState state = installedApps.IsAppInstalledByName(row.appName);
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

// Runs `task` on the runner; on the caller's thread when no thread can be started.
void runOn(base::TaskRunner& runner, std::function<void()> task) {
  if (auto posted = runner.Post(task); !posted) {
    base::log::Error("Running a catalogue task on the caller's thread: {}", posted.error().message());
    task();
  }
}

// Runs the status task and the icon task of every row, all at once with no bound on their number,
// and returns when all have ended. One lock, made for this call, serialises their writes into the
// rows.
void resolveRows(std::vector<AvailableApp>& rows, windows_utils::InstalledApps& installedApps,
                 platform::HttpClient& iconClient, const base::Context& ctx) {
  // The rows are complete before the first task starts, so none moves while the tasks write into
  // them; the runner waits for every task before this returns, so none outlives the rows it writes.
  std::mutex rowsMu;
  base::TaskRunner tasks(base::TaskRunner::AtDestruction::kWaitForTasks);  // after the lock: gone first
  for (auto& row : rows) {
    runOn(tasks, [&row, &rowsMu, &installedApps] {
      auto status = computedStatus(installedApps, row);
      std::lock_guard lock(rowsMu);
      row.appInstallationStatus = std::move(status);
    });
    runOn(tasks, [&row, &rowsMu, &iconClient, &ctx] {
      base::log::Info("App {} has icon thumbnail at {}", row.appName, row.iconSrc);
      // Only this task touches the row's icon, so taking the URL needs no lock.
      const std::string url = std::exchange(row.iconSrc, std::string());
      std::string icon = fetchIconDataURI(ctx, iconClient, url);
      if (icon.empty()) icon = DefaultIconDataURI();
      std::lock_guard lock(rowsMu);
      row.iconSrc = std::move(icon);
    });
  }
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

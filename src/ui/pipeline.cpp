// The pipeline of one app operation: it downloads and verifies a setup program (apps without an MSIX package), closes a running
// copy of the app, installs, refreshes the installed-package list, removes a legacy setup-program
// install after an MSIX install, cleans the download cache and opens the app.
#include "ui/operations.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/log.h"
#include "installer_utils/artifact_digest.h"
#include "installer_utils/cache_housekeeping.h"
#include "installer_utils/download.h"
#include "installer_utils/package_install.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tracking/errors.h"
#include "tracking/failure.h"
#include "windows_utils/app_processes.h"
#include "windows_utils/legacy_uninstall.h"

namespace kelvra::ui {
namespace {

using checklist::RunStep;
using tracking::Details;

constexpr std::string_view kRunningInstalledAppKey = "desktopWindowsInstaller.status.runningInstalledApp";

bool isMSIX(const AvailableApp& row) {
  return !row.metadata.MsixDownloadUrl.empty();
}

// The options every stage of an operation starts with.
std::vector<tracking::Option> stageOptions(const std::shared_ptr<const tracking::App>& app,
                                           const std::string& operationID, const std::string& initiator) {
  return {tracking::WithApp(app), tracking::WithAppOperationID(operationID),
          tracking::WithInitiator(tracking::Initiator(initiator))};
}

// `details` with the artifact's expected and received sizes.
Details withSizes(Details details, std::int64_t expectedBytes, std::int64_t actualBytes) {
  details.ExpectedBytes = expectedBytes;
  details.ActualBytes = actualBytes;
  return details;
}

void deleteSavedFile(const std::string& path) {
  if (path.empty()) return;
  auto removed = platform::RemoveFile(path);
  if (removed) return;
  const auto* errnoError = removed.error().as<platform::ErrnoError>();
  if (errnoError && errnoError->IsNotExist()) return;
  base::log::Warn("Could not delete the setup program {}: {}", path, removed.error().message());
}

}  // namespace

std::string normalizeInitiator(std::string_view initiator) {
  if (initiator == tracking::InitiatorAllApps.str() || initiator == tracking::InitiatorAutomatic.str())
    return std::string(initiator);
  return tracking::InitiatorSingleApp.str();
}

bool isHashFailure(const base::Error& err) {
  return err.is(tracking::ErrHashMismatch) || err.is(tracking::ErrHashCalculationFailed);
}

Operations::Operations(const ServiceParts& parts, StatusBoard& board, const AppOpener& opener, TaskStarter startTask)
    : parts_(parts),
      board_(board),
      opener_(opener),
      startTask_(std::move(startTask)) {}

std::shared_ptr<checklist::appOperation> Operations::Registered(std::string_view appName) const {
  return cancelContextsForAppInstallations_.Load(appName);
}

bool Operations::HasEntry(std::string_view appName) const {
  return cancelContextsForAppInstallations_.HasEntry(appName);
}

// ---- Starting and pausing ----

void Operations::Pause(const std::string& appName) {
  if (auto running = cancelContextsForAppInstallations_.Load(appName)) running->cancel();
}

void Operations::Start(AvailableApp row, std::string initiator) {
  initiator = normalizeInitiator(initiator);
  const std::string appName = row.appName;
  if (auto running = cancelContextsForAppInstallations_.Load(appName)) {
    running->cancel();
    cancelContextsForAppInstallations_.CompareAndSwap(appName, running, nullptr);
  }

  auto [ctx, cancel] = parts_.context.WithCancel();
  auto operation =
      std::make_shared<checklist::appOperation>(checklist::appOperation{.cancel = std::move(cancel)});
  cancelContextsForAppInstallations_.Store(appName, operation);

  // Rows of the list always carry a record; one built without gets a fresh pending record, so the
  // live-status map and the checklist still share one.
  if (!row.appInstallationStatus) row.appInstallationStatus = std::make_shared<StatusRecord>();
  tracking::App app{.ID = row.metadata.AppId,
                    .Version = row.metadata.AppVersion,
                    .Operation = row.appInstallationStatus->Get().isInstalled ? tracking::OperationUpgrade
                                                                              : tracking::OperationInstall};
  std::string operationID = tracking::NewID();

  auto list = std::make_shared<checklist::upgradeAppChecklist>(
      appName, cancelContextsForAppInstallations_, operation, row.appInstallationStatus,
      [this](const AppInstallationStatusUpdateEvent& event) {
        if (event.installationStatus) board_.Emit(event.appName, *event.installationStatus);
      });
  board_.Store(appName, row.appInstallationStatus);
  const OperationSteps steps{.download = isMSIX(row) ? nullptr : &list->AddStep("download"),
                             .stop = list->AddStep("stop"),
                             .install = list->AddStep("install")};
  list->Start();

  startTask_([this, row = std::move(row), initiator = std::move(initiator), operation, ctx = std::move(ctx),
             list, steps, app = std::move(app), operationID = std::move(operationID)]() mutable {
    runPipeline(std::move(row), std::move(initiator), std::move(operation), std::move(ctx), std::move(list),
                steps, std::move(app), std::move(operationID));
  });
}

void Operations::finishOperation(const std::string& appName,
                                        const std::shared_ptr<checklist::appOperation>& operation,
                                        checklist::upgradeAppChecklist& list) {
  // Only the registered operation ends itself; a replaced one leaves the map and the record to its
  // successor.
  if (cancelContextsForAppInstallations_.CompareAndSwap(appName, operation, nullptr)) list.Finish();
}

// ---- The pipeline ----

void Operations::runPipeline(AvailableApp row, std::string initiator,
                                    std::shared_ptr<checklist::appOperation> operation, base::Context ctx,
                                    std::shared_ptr<checklist::upgradeAppChecklist> list, OperationSteps steps,
                                    tracking::App app, std::string operationID) {
  const bool msix = isMSIX(row);
  const std::string& appName = row.appName;
  const auto& tracker = parts_.tracker;
  const auto trackedApp = std::make_shared<const tracking::App>(std::move(app));
  const auto options = stageOptions(trackedApp, operationID, initiator);
  RunStep& stopStep = steps.stop;
  RunStep& installStep = steps.install;
  const auto end = [&] { finishOperation(appName, operation, *list); };

  auto installationOptions = options;
  installationOptions.push_back(tracking::WithInstallationMethod(tracking::InstallationMethodAutomatic));

  std::string savedPath;
  if (!msix) {
    auto artifact = downloadAndTrackArtifact(ctx, *trackedApp, row, operationID, initiator, *steps.download);
    if (artifact.error) {
      end();
      return;
    }
    savedPath = std::move(artifact.path);
  }

  auto installation = tracker.Start(tracking::StageInstallation, installationOptions);

  // No step is running at these two ends, so the install step states the outcome itself: without it
  // the checklist's final rule would show the row as "Success". A pause shows "Paused", a missing
  // setup program "Error".
  if (ctx.Done()) {
    installStep.SetState(checklist::StepPaused);
    tracker.Finish(installation, tracking::StatusCancelled);
    end();
    return;
  }
  if (!msix && savedPath.empty()) {
    installStep.SetState(checklist::StepError);
    Details details;
    details.FailureReason = tracking::FailureReasonAppBundleMissing;
    details.ErrorDomain = tracking::DomainDesktopInstaller;
    details.ErrorCode = "missing_installer_path";
    tracker.Finish(installation, tracking::StatusFailed, {tracking::WithDetails(details)});
    end();
    return;
  }

  // Closing the app and running a setup program are not bound to the context: a pause cannot leave
  // either half done. The MSIX installation checks the context first.
  windows_utils::StopAppIfRunning(parts_.machine.processes, appName, stopStep);
  const base::Status installed =
      msix ? installer_utils::InstallMSIXFromURL(ctx, row.metadata.MsixDownloadUrl, appName, installStep,
                                                 parts_.machine.powershell)
           : installer_utils::InstallExeFromDownloadsFolder(savedPath, row.metadata.ExeSha512, installStep,
                                                            parts_.machine.launcher);
  parts_.machine.installedApps->InvalidateInstalledMSIXes();

  if (!installed) {
    const base::Error& err = installed.error();
    if (err.is(base::ErrCanceled)) {
      tracker.Finish(installation, tracking::StatusCancelled);
    } else {
      Details details = tracking::FailureDetails(err, tracking::StageInstallation);
      details.ExpectedBytes = msix ? row.metadata.MsixSize : row.metadata.ExeSize;
      if (!msix) {
        const auto saved = installer_utils::ArtifactDetails(savedPath);
        details.ActualBytes = saved.size;
        details.ActualSha512 = saved.sha512;
        deleteSavedFile(savedPath);
      }
      tracker.Finish(installation, tracking::StatusFailed, {tracking::WithDetails(details)});
    }
    end();
    return;
  }
  tracker.Finish(installation, tracking::StatusSucceeded);

  // The record now says what is on the machine; the page learns it at once, not at the checklist's
  // end. A replaced operation leaves the record to its successor.
  updateStatusDirectly(appName, *list, [](AppInstallationStatus& s) {
    s.isInstalled = true;
    s.canUpgrade = false;
    s.canOpen = false;
    s.installationPercentage = -1;
    s.currentVersion = std::exchange(s.nextVersion, std::string());
  });

  if (msix) {
    if (auto removed =
            windows_utils::UninstallWin32AppIfInstalled(parts_.machine.registry, parts_.machine.launcher, appName, nullptr);
        !removed)
      base::log::Error("Continuing after failed .exe uninstall of {}: {}", appName,
                       removed.error().message());
  } else {
    deleteSavedFile(savedPath);
  }
  installer_utils::CleanupStaleInstallers(parts_.machine.downloadFolder, parts_.context.clock().WallNow());

  installStep.SetLocalizedMessage(kRunningInstalledAppKey);
  auto open = tracker.Start(tracking::StageOpen, options);
  const base::Status launched = opener_.Open(appName);
  // The app is installed whether or not it opened: the page offers Open either way.
  updateStatusDirectly(appName, *list, [](AppInstallationStatus& s) { s.canOpen = true; });
  if (launched)
    tracker.Finish(open, tracking::StatusSucceeded);
  else
    tracker.Finish(open, tracking::StatusFailed,
                   {tracking::WithDetails(tracking::FailureDetails(launched.error(), tracking::StageOpen))});
  end();
}

Operations::ArtifactDownload Operations::downloadAndTrackArtifact(
    const base::Context& ctx, const tracking::App& app, const AvailableApp& row,
    const std::string& operationID, const std::string& initiator, RunStep& step) {
  const auto& tracker = parts_.tracker;
  const auto& entry = row.metadata;
  const auto options = stageOptions(std::make_shared<const tracking::App>(app), operationID, initiator);

  auto downloadOptions = options;
  Details expected;
  expected.ExpectedBytes = entry.ExeSize;
  downloadOptions.push_back(tracking::WithDetails(expected));
  auto download = tracker.Start(tracking::StageDownload, downloadOptions);

  installer_utils::DownloadResult result;
  if (!entry.ExeDownloadUrl.empty())
    result =
        installer_utils::Downloader(parts_.machine.downloadFolder, parts_.machine.httpClient)
            .DownloadFileToLocaldataCacheFolder(ctx, entry.ExeDownloadUrl, fmt::format("{}.exe", row.appName),
                                                entry.ExeSize, entry.ExeSha512, step);
  const Details received = withSizes({}, entry.ExeSize, result.bytesReceived);
  const base::Error& err = result.error;

  if (err) {
    if (isHashFailure(err)) {
      // The bytes arrived; it is their digest that is wrong.
      tracker.Finish(download, tracking::StatusSucceeded, {tracking::WithDetails(received)});
      auto verification = tracker.Start(tracking::StageVerification, options);
      tracker.Finish(
          verification, tracking::StatusFailed,
          {tracking::WithDetails(withSizes(tracking::FailureDetails(err, tracking::StageVerification),
                                           entry.ExeSize, result.bytesReceived))});
    } else if (err.is(base::ErrCanceled)) {
      tracker.Finish(download, tracking::StatusCancelled, {tracking::WithDetails(received)});
    } else {
      tracker.Finish(download, tracking::StatusFailed,
                     {tracking::WithDetails(withSizes(tracking::FailureDetails(err, tracking::StageDownload),
                                                      entry.ExeSize, result.bytesReceived))});
    }
    return {.path = {}, .expectedBytes = entry.ExeSize, .error = err};
  }

  tracker.Finish(download, tracking::StatusSucceeded, {tracking::WithDetails(received)});
  auto verification = tracker.Start(tracking::StageVerification, options);
  Details verified;
  verified.ActualBytes = result.bytesReceived;
  tracker.Finish(verification, tracking::StatusSucceeded, {tracking::WithDetails(verified)});
  return {.path = std::move(result.path), .expectedBytes = entry.ExeSize, .error = {}};
}

// ---- Pipeline helpers ----

void Operations::updateStatusDirectly(const std::string& appName,
                                             const checklist::upgradeAppChecklist& list,
                                             const std::function<void(AppInstallationStatus&)>& change) {
  if (!list.current()) return;
  AppInstallationStatus changed;
  list.record()->Update([&](AppInstallationStatus& s) {
    change(s);
    changed = s;
  });
  board_.Emit(appName, changed);
}

}  // namespace kelvra::ui

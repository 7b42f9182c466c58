// Opening an installed app: from the page's Open button and after an install.
#include "base/error.h"
#include "installer_utils/launch.h"
#include "tracking/failure.h"
#include "ui/appinstallservice.h"

namespace kelvra::ui {
namespace {

// What telemetry records about the app being opened: the installed version when the row knows it,
// else the manifest's. Unknown apps keep id and version empty.
std::shared_ptr<const tracking::App> trackedApp(const AvailableApp* row) {
  auto app = std::make_shared<tracking::App>();
  app->Operation = tracking::OperationInstall;
  if (!row) return app;
  app->ID = row->metadata.AppId;
  if (row->appInstallationStatus) app->Version = row->appInstallationStatus->Get().currentVersion;
  if (app->Version.empty()) app->Version = row->metadata.AppVersion;
  return app;
}

}  // namespace

base::Status AppInstallService::LaunchApp(const std::string& appName) {
  if (!storedApps()) (void)GetAvailableApps();
  const auto apps = storedApps();
  const auto attempt = parts_.tracker.Start(tracking::StageOpen,
                                            {tracking::WithApp(trackedApp(findAppRow(apps.get(), appName))),
                                             tracking::WithAppOperationID(tracking::NewID()),
                                             tracking::WithInitiator(tracking::InitiatorSingleApp)});
  auto launched = launchAppByName(appName);
  if (!launched) {
    parts_.tracker.Finish(
        attempt, tracking::StatusFailed,
        {tracking::WithDetails(tracking::FailureDetails(launched.error(), tracking::StageOpen))});
    return launched;
  }
  parts_.tracker.Finish(attempt, tracking::StatusSucceeded);
  return {};
}

base::Status AppInstallService::launchAppByName(const std::string& appName) {
  if (!storedApps()) (void)GetAvailableApps();
  const auto apps = storedApps();
  const AvailableApp* row = findAppRow(apps.get(), appName);
  if (!row) return base::Fail(base::New("app not found: " + appName));
  if (!parts_.powershell) return base::Fail(base::New("opening apps is not available: no PowerShell runner"));
  return installer_utils::RunInstalledApp(parts_.context.clock(), *parts_.powershell,
                                          row->metadata.LaunchUrl);
}

}  // namespace kelvra::ui

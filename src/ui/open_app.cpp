#include "ui/app_opener.h"

#include "base/error.h"
#include "installer_utils/launch.h"
#include "tracking/failure.h"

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

base::Status AppOpener::Launch(const std::string& appName) const {
  if (!catalogue_.Stored()) (void)catalogue_.Get();
  const auto apps = catalogue_.Stored();
  const auto attempt = parts_.tracker.Start(tracking::StageOpen,
                                            {tracking::WithApp(trackedApp(findAppRow(apps.get(), appName))),
                                             tracking::WithAppOperationID(tracking::NewID()),
                                             tracking::WithInitiator(tracking::InitiatorSingleApp)});
  auto launched = Open(appName);
  if (!launched) {
    parts_.tracker.Finish(
        attempt, tracking::StatusFailed,
        {tracking::WithDetails(tracking::FailureDetails(launched.error(), tracking::StageOpen))});
    return launched;
  }
  parts_.tracker.Finish(attempt, tracking::StatusSucceeded);
  return {};
}

base::Status AppOpener::Open(const std::string& appName) const {
  if (!catalogue_.Stored()) (void)catalogue_.Get();
  const auto apps = catalogue_.Stored();
  const AvailableApp* row = findAppRow(apps.get(), appName);
  if (!row) return base::Fail(base::New("app not found: " + appName));
  return installer_utils::RunInstalledApp(parts_.context.clock(), parts_.machine.powershell,
                                          row->metadata.LaunchUrl);
}

}  // namespace kelvra::ui

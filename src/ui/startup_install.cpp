#include "ui/startup_install.h"

#include <chrono>
#include <iterator>
#include <optional>

#include "base/gofmt.h"
#include "base/log.h"
#include "tracking/tracking.h"
#include "ui/entry_rules.h"

namespace kelvra::ui {
namespace {

using namespace std::chrono_literals;

// Waits before the second and the third manifest request; there is no fourth.
constexpr std::chrono::seconds kManifestRetryWaits[] = {5s, 15s};

constexpr const char* kBeginningInstall = "desktopWindowsInstaller.status.beginningInstall";

// What the page shows from the moment the installer decides to install until the operation reports.
AppInstallationStatus announcementStatus(const std::string& appName, bool installed, bool legacyInstall) {
  AppInstallationStatus status;
  status.isInstalled = installed;
  status.nextVersion = "latest";
  status.canUpgrade = legacyInstall;
  status.canOpen = installed;
  status.statusMessageKey = kBeginningInstall;
  status.statusMessageParams = {{"appName", appName}};
  status.installationStatus = std::string(checklist::StepInProgress.value());
  status.installationPercentage = -1;
  return status;
}

// The row as it was before the announcement: no message, no progress.
AppInstallationStatus clearedStatus(bool installed, bool canUpgrade) {
  AppInstallationStatus status;
  status.isInstalled = installed;
  status.canOpen = installed;
  status.canUpgrade = canUpgrade;
  status.installationPercentage = -1;
  return status;
}

// The manifest, asked for up to three times. A context that ends (the window closed) stops the
// retries at once; the caller tells that apart by the context.
base::Result<channels::GetDesktopInstallerManifestResponse> fetchManifestWithRetries(
    const ServiceParts& parts, const channels::EnvConfigItem& env, const std::string& appName) {
  // The fetch may wait out slow networks; only the window closing ends it.
  const channels::ManifestClientOptions noDeadline{.deadline = std::chrono::milliseconds::zero()};
  for (std::size_t retries = 0;; ++retries) {
    auto manifest =
        channels::GetDesktopInstallers(env, parts.context, parts.machine.newHttpClient, parts.machine.hostFacts,
                                      parts.host.uiLocale, noDeadline);
    if (manifest || parts.context.Done() || retries >= std::size(kManifestRetryWaits)) return manifest;
    const auto wait = kManifestRetryWaits[retries];
    base::log::Info("Manifest fetch for default app {} failed ({}); retrying in {}", appName,
                    manifest.error(), base::FormatDuration(wait));
    if (auto waited = parts.context.WaitFor(wait); !waited) return base::Fail(waited.error());
  }
}

const channels::DesktopInstallerApp* findEntry(const channels::GetDesktopInstallerManifestResponse& manifest,
                                               const std::string& appName) {
  for (const auto& entry : manifest.Apps)
    if (entry.AppName == appName) return &entry;
  return nullptr;
}

}  // namespace

void StartupInstall::Run() {
  if (!parts_.autoInstallDefaultApp) return;
  const auto& env = env_;
  if (!env) return;
  const std::string name = env->DefaultAppToInstall.Name;
  if (name.empty()) return;

  const auto state = parts_.machine.installedApps->IsAppInstalledByName(name);
  const bool legacyInstall = state.installed && state.kind == "exe";
  // An MSIX package of any version is left alone: its upgrades wait for the user's click.
  if (state.installed && !legacyInstall) return;

  const auto announcement = announcementStatus(name, state.installed, legacyInstall);
  board_.Emit(name, announcement);

  auto manifest = fetchManifestWithRetries(parts_, *env, name);
  if (!manifest) {
    if (parts_.context.Done()) return;  // the service was stopped: nobody is left to show anything
    base::log::Error("Skipping default app install of {}: manifest fetch failed: {}", name, manifest.error());
    clearStartupActivity(name, state.installed, true);
    return;
  }
  const auto* entry = findEntry(*manifest, name);
  if (!entry) {
    base::log::Info("Default app {} is not in the manifest; skipping auto-install", name);
    clearStartupActivity(name, state.installed, false);
    return;
  }
  if (!isValidManifestApp(*entry)) {
    base::log::Error("Skipping default app install of {}: manifest descriptor is invalid", name);
    clearStartupActivity(name, state.installed, false);
    return;
  }
  if (operations_.Registered(name)) {
    base::log::Info("Default app {} already has an active install; skipping automatic trigger", name);
    return;
  }

  base::log::Info("Need to install default app {}", name);
  AvailableApp row;
  row.appName = name;
  row.appByline = entry->AppByline;
  row.installByDefault = true;
  auto handOver = announcement;
  handOver.installationPercentage = 0;
  row.appInstallationStatus = std::make_shared<StatusRecord>(std::move(handOver));
  row.metadata = *entry;
  operations_.Start(std::move(row), tracking::InitiatorAutomatic.str());
}

void StartupInstall::clearStartupActivity(const std::string& appName, bool installed, bool canUpgrade) const {
  // An operation that started or finished for the app owns the row now.
  if (operations_.HasEntry(appName) || board_.Live(appName)) return;
  board_.Emit(appName, clearedStatus(installed, canUpgrade));
}

}  // namespace kelvra::ui

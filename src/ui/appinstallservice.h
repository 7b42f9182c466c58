// The install service: the one object the installer page calls through the bridge. It answers the
// list calls with the catalogue records, sizes the window to the rows, and tells the page its theme
// and interface locale. The manifest list, install, pause and open methods join it with the install
// pipeline.
#pragma once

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

#include "platform/host.h"
#include "platform/registry.h"
#include "shell/bridge.h"
#include "shell/page_files.h"
#include "shell/window.h"
#include "tracking/tracking.h"

namespace kelvra::ui {

// The event that carries status changes to the page, with AppInstallationStatusUpdateEvent.
inline constexpr const char* kAppInstallUpdateEvent = "appInstallUpdate";

// One app's installation status as the page receives it.
struct AppInstallationStatus {
  bool isInstalled = false;
  std::string currentVersion;
  std::string nextVersion;
  bool canUpgrade = false;
  bool canOpen = false;
  std::string statusMessageKey;
  nlohmann::ordered_json statusMessageParams;  // an object of named values, or null when absent
  std::string installationStatus;              // StepState: "", "InProgress", "Error", "Paused", "Success", "Skipped"
  std::int8_t installationPercentage = -1;     // -1: no progress to show
};
// Keys in the page's order; "statusMessageParams" is left out when absent or empty.
void to_json(nlohmann::ordered_json& out, const AppInstallationStatus& status);

// A status record shared by an app's row, the live-status map and the app's running operation.
// Every change and every read holds its lock, so no reader sees a report half applied.
class StatusRecord {
 public:
  [[nodiscard]] StatusRecord() = default;
  explicit StatusRecord(AppInstallationStatus value) : value_(std::move(value)) {}
  AppInstallationStatus Get() const;
  void Update(const std::function<void(AppInstallationStatus&)>& change);

 private:
  mutable std::mutex mu_;
  AppInstallationStatus value_;
};

// One row of the app list.
struct AvailableApp {
  std::string appName;
  std::string appByline;
  std::string appBylineKey;  // built-in tagline key, placeholder rows only
  std::string iconSrc;       // data URI
  std::shared_ptr<StatusRecord> appInstallationStatus;  // null: no status yet
  bool installByDefault = false;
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

// The payload of kAppInstallUpdateEvent: the app and its status at the moment of emission.
struct AppInstallationStatusUpdateEvent {
  std::string appName;
  std::optional<AppInstallationStatus> installationStatus;
};
void to_json(nlohmann::ordered_json& out, const AppInstallationStatusUpdateEvent& event);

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

class AppInstallService {
 public:
  // `environment` names the environment table entry the placeholder rows come from; `host` is what
  // the page is told about the user and the machine; every stage of the service's work is recorded
  // through `tracker` (the null tracker records nothing).
  AppInstallService(std::string environment, HostSettings host, tracking::Tracker tracker = {});
  AppInstallService(HostSettings host, tracking::Tracker tracker);  // the build's environment

  // Set once the window exists; list calls size it.
  void SetWindow(std::shared_ptr<shell::Window> window);

  // Page-facing methods.
  AvailableApps GetInitialApps();
  std::string GetUILocale() const;
  bool IsDarkMode() const;

  // The window title in the service's interface locale and environment.
  std::string WindowTitle() const;

  // The live-status map: app name -> status record of the app's latest operation.
  void storeLiveStatus(const std::string& appName, std::shared_ptr<StatusRecord> record);
  std::shared_ptr<StatusRecord> liveStatus(const std::string& appName) const;
  // Rows of apps with a live record share that record; other rows are left untouched.
  void overlayLiveStatus(std::vector<AvailableApp>& rows) const;
  // Fits the window to `count` rows; centres, titles and focuses it the first time.
  void sizeWindowForApps(std::size_t count);

  // Registers the page-facing methods on the bridge; unknown names stay errors there.
  void BindTo(shell::Dispatcher& bridge);

 private:
  const std::string environment_;
  const HostSettings host_;
  tracking::Tracker tracker_;

  mutable std::mutex live_mu_;
  std::map<std::string, std::shared_ptr<StatusRecord>, std::less<>> liveInstallStatus_;

  std::mutex window_mu_;  // the window handle and windowPlaced_; held for a whole sizing
  std::shared_ptr<shell::Window> window_;
  bool windowPlaced_ = false;
};

// Window height for a number of app rows, in device-independent pixels.
int windowHeightForApps(std::size_t count);

}  // namespace kelvra::ui

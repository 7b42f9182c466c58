#include "ui/metrics.h"

#include "base/log.h"
#include "channels/online.h"
#include "config/config.h"
#include "platform/state_files.h"
#include "windows_utils/runtime_helpers.h"

namespace kelvra::ui {
namespace {

// The architecture the installer is built for, reported on every machine.
constexpr const char* kTrackedArchitecture = "x64";

}  // namespace

std::string userLocale(const platform::HostFacts& host) {
  auto name = host.UserDefaultLocaleName();
  if (!name || name->empty()) return "en-US";
  return *name;
}

std::string metricsStateDir(const platform::HostFacts& host) {
  std::string base = host.Getenv("LOCALAPPDATA");
  if (base.empty()) base = host.Getenv("APPDATA");
  if (base.empty()) return "";
  // Joined as UTF-8 text: a folder name outside the ANSI code page (a profile such as "Jürgen") must
  // reach the wide-character file functions unchanged.
  return platform::JoinPath(platform::JoinPath(base, "KelvraInstaller"), "metrics");
}

metrics::Config metricsConfig(std::string_view environment, const platform::HostFacts& host) {
  auto env = channels::LookupEnvironment(environment);
  if (!env) env = channels::LookupEnvironment("prod");
  const std::string os_version = windows_utils::OSVersionString(host.Version());
  metrics::Config cfg;
  cfg.BaseURL = env ? "https://" + env->BaseApiUrl : "";
  cfg.Metadata = {.Platform = "win32",
                  .OSName = "Windows",
                  .OSVersion = os_version,
                  .AppVersion = config::Version(),
                  .VersionName = config::Version(),
                  .Language = userLocale(host),
                  .DeviceModel = ""};
  cfg.StateDir = metricsStateDir(host);
  cfg.Logger = [](const base::Error& err) { base::log::Error("installer metrics: {}", err.message()); };
  cfg.AnalyticsProjectKey = config::AnalyticsProjectKey();
  return cfg;
}

std::shared_ptr<metrics::Collector> newMetricsCollector(metrics::Config cfg) {
  auto collector = metrics::Collector::New(std::move(cfg));
  if (!collector) {
    base::log::Error("installer metrics: failed to initialize collector: {}", collector.error().message());
    return nullptr;
  }
  return *collector;
}

tracking::Config trackerConfig(const metrics::Collector* collector, const platform::HostFacts& host) {
  return tracking::Config{.InstallerVersion = config::Version(),
                          .Architecture = kTrackedArchitecture,
                          .OSVersion = windows_utils::OSVersionString(host.Version()),
                          .Locale = userLocale(host),
                          .IdentitySource = collector ? collector->DeviceIDSource() : ""};
}

}  // namespace kelvra::ui

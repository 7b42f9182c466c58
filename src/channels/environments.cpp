#include "channels/online.h"

#include "config/config.h"

namespace kelvra::channels {
namespace {

std::shared_ptr<const EnvConfigItem> Entry(const std::string& env, const std::string& app_name,
                                           const std::string& app_id) {
  auto item = std::make_shared<EnvConfigItem>();
  item->BaseApiUrl = config::ServiceHost(env);
  item->DefaultAppToInstall = DefaultApp{
      app_name,
      app_id,
      {{"amd64", {"/desktop/windows-msix/download/"}}, {"arm64", {"/desktop/windows-msix-arm/download/"}}},
  };
  item->BootstrapApps = {
      {app_name, "desktopWindowsInstaller.apps.kelvra.byline", false},
      {"Kelvra Calendar", "desktopWindowsInstaller.apps.calendar.byline", true},
  };
  return item;
}

}  // namespace

std::vector<BootstrapApp> EnvConfigItem::GetBootstrapApps(bool arm64) const {
  std::vector<BootstrapApp> out;
  for (const auto& app : BootstrapApps)
    if (!(arm64 && app.X64Only)) out.push_back(app);
  return out;
}

const EnvironmentTable& Environments() {
  static const EnvironmentTable table = {
      {"prod", Entry("prod", "Kelvra", "kelvra.id")},
      {"dev", Entry("dev", "Kelvra Dev", "kelvra.dev.id")},
      {"stg", Entry("stg", "Kelvra Stg", "kelvra.stg.id")},
  };
  return table;
}

std::shared_ptr<const EnvConfigItem> LookupEnvironment(std::string_view name) {
  const auto& table = Environments();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace kelvra::channels

// The environment table: per environment, the service host, the app installed automatically at
// start-up and the built-in rows shown before the installer manifest arrives.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::channels {

using CPUArchitecture = std::string;  // "amd64", "arm64"

struct DownloadUrl {
  std::string UrlPath;
};

struct DefaultApp {
  std::string Name;
  std::string AppId;
  std::map<CPUArchitecture, DownloadUrl> DownloadUrls;
};

struct BootstrapApp {
  std::string Name;
  std::string BylineKey;
  bool X64Only = false;

  bool operator==(const BootstrapApp&) const = default;
};

struct EnvConfigItem {
  std::string BaseApiUrl;  // host name only: callers add "https://" and their path
  DefaultApp DefaultAppToInstall;
  std::vector<BootstrapApp> BootstrapApps;

  // The built-in rows in table order, without x64-only rows on an Arm64 machine.
  std::vector<BootstrapApp> GetBootstrapApps(bool arm64) const;
};

using EnvironmentTable = std::map<std::string, std::shared_ptr<const EnvConfigItem>, std::less<>>;

const EnvironmentTable& Environments();
// The entry of an environment name, or null when the table has none.
std::shared_ptr<const EnvConfigItem> LookupEnvironment(std::string_view name);

}  // namespace kelvra::channels

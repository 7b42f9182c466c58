// Build settings fixed when the program is built: environment name and version, the automatic-install
// switch, the analytics project key and the service hosts. Read-only for the life of the process.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::config {

struct BuildSettings {
  std::string environment = "dev";
  std::string version = "0.0.0";
};

// Splits "<environment>,<version>[,...]"; empty keeps the defaults; text without a comma is invalid.
base::Result<BuildSettings> ParseBuildInfo(std::string_view build_info);

const std::string& BuildInfo();
const std::string& Environment();
const std::string& Version();
// Any non-empty value switches on the automatic install and the "installByDefault" mark.
const std::string& AutoInstallDefaultApp();
bool AutoInstallEnabled();
const std::string& AnalyticsProjectKey();
// The service host configured for an environment name ("prod", "dev", "stg"); empty for others.
std::string ServiceHost(std::string_view environment);

}  // namespace kelvra::config

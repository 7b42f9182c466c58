// Programs that an older setup program installed and registered in the Windows uninstall list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace kelvra::windows_utils {

struct LegacyInstall {
  std::string uninstallCommand;  // "QuietUninstallString" when present, else "UninstallString"; may be empty
  std::string displayVersion;    // "DisplayVersion"; may be empty
};

// The app's entry in HKEY_CURRENT_USER, else in HKEY_LOCAL_MACHINE. An entry matches when its
// "DisplayName" is exactly the app name, a blank and its "DisplayVersion". Read afresh on every call;
// failures are logged and read as "not found".
std::optional<LegacyInstall> uninstallerPathForWin32App(const platform::Registry& registry, std::string_view appName);
std::optional<LegacyInstall> uninstallerPathInHive(const platform::Registry& registry, platform::Hive hive,
                                                   std::string_view appName);
std::optional<LegacyInstall> uninstallerPathInSubkey(const platform::Registry& registry, platform::Hive hive,
                                                     std::string_view keyPath, std::string_view appName);

}  // namespace kelvra::windows_utils

// The one question that combines the cached package list with the uninstall list, which is read afresh
// every time.
#include <algorithm>

#include "windows_utils/installed_apps.h"
#include "windows_utils/legacy_install.h"

namespace kelvra::windows_utils {

InstallState InstalledApps::IsAppInstalledByName(std::string_view name) {
  const auto legacy = uninstallerPathForWin32App(registry_, name);
  const auto packages = cachedMSIXes([this] { return listInstalledMSIXes(); });
  const auto package =
      std::ranges::find_if(packages, [&](const InstalledMSIXApp& app) { return app.Name == name; });
  const bool packageFound = package != packages.end();
  return chooseInstall(legacy ? legacy->displayVersion : "", legacy.has_value(),
                       packageFound ? package->Version : "", packageFound);
}

}  // namespace kelvra::windows_utils

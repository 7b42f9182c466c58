#include "windows_utils/theme_helpers.h"

#include <mutex>

#include "platform/host_default.h"

namespace kelvra::windows_utils {

bool isDarkModeFrom(const platform::Registry& registry) {
  auto key = registry.Open(platform::Hive::kCurrentUser,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
  if (!key) return false;
  auto light = (*key)->Dword("AppsUseLightTheme");
  return light && *light == 0;
}

bool IsDarkMode() {
  // A theme change while the installer runs is not seen: the first answer stays.
  static std::once_flag once;
  static bool dark = false;
  std::call_once(once, [] { dark = isDarkModeFrom(platform::DefaultRegistry()); });
  return dark;
}

}  // namespace kelvra::windows_utils

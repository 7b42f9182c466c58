#include "windows_utils/theme_helpers.h"

namespace kelvra::windows_utils {

bool IsDarkMode(const platform::Registry& registry) {
  auto key = registry.Open(platform::Hive::kCurrentUser,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
  if (!key) return false;
  auto light = (*key)->Dword("AppsUseLightTheme");
  return light && *light == 0;
}

}  // namespace kelvra::windows_utils

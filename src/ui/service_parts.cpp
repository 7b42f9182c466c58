#include "ui/service_parts.h"

#include "i18n/locale.h"
#include "windows_utils/runtime_helpers.h"
#include "windows_utils/theme_helpers.h"

namespace kelvra::ui {

HostSettings ReadHostSettings(const platform::HostFacts& host, const platform::Registry& registry) {
  return {.uiLocale = i18n::negotiateUILocale(host),
          .darkMode = windows_utils::IsDarkMode(registry),
          .arm64 = windows_utils::IsArm64(host)};
}

}  // namespace kelvra::ui

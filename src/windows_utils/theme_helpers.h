// Whether the user has chosen the dark app theme. Callers ask once: a theme change while the
// installer runs is not seen.
#pragma once

#include "platform/registry.h"

namespace kelvra::windows_utils {

// True only when the registry's AppsUseLightTheme value is the DWORD 0.
bool IsDarkMode(const platform::Registry& registry);

}  // namespace kelvra::windows_utils

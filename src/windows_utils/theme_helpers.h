// Whether the user has chosen the dark app theme; read once per process.
#pragma once

#include "platform/registry.h"

namespace kelvra::windows_utils {

bool IsDarkMode();
// The uncached answer from a given registry.
bool isDarkModeFrom(const platform::Registry& registry);

}  // namespace kelvra::windows_utils

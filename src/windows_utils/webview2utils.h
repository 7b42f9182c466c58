// Makes sure the web runtime that shows the installer's page is present before any window exists.
#pragma once

#include "base/error.h"
#include "tracking/tracking.h"

namespace kelvra::windows_utils {

inline constexpr const char* kWebview2RuntimeEvent = "desktop_installer_webview2_runtime";

// No error when the runtime is usable. Reports the outcome as one "desktop_installer_webview2_runtime"
// event with "was_installed" and "was_error" through the tracker (nothing without one).
[[nodiscard]] base::Status EnsureWebview2IsInstalled(const tracking::Tracker& tracker);

}  // namespace kelvra::windows_utils

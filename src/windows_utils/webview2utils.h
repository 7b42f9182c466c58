// Makes sure the web runtime that shows the installer's page is present before any window exists.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/message_box.h"
#include "platform/web_runtime.h"
#include "tracking/tracking.h"
#include "webview2runtime/webview2runtime.h"

namespace kelvra::windows_utils {

inline constexpr const char* kWebview2RuntimeEvent = "desktop_installer_webview2_runtime";
inline constexpr const char* kMinimumWebview2Version = "90.0.818.66";
inline constexpr const char* kWebview2ErrorTitleKey = "desktopWindowsInstaller.webview2.errorTitle";

// What the check uses. With no runtime query the web view is part of the program and there is nothing
// to check; otherwise the installer and the message boxes must be set too, and all must outlive the call.
struct WebRuntimeParts {
  const platform::WebRuntimeQuery* runtime = nullptr;
  const webview2runtime::Installer* installer = nullptr;
  const platform::MessageBoxes* dialogs = nullptr;
  std::string uiLocale = "en-US";  // the error dialog's caption language
};

// No error when the runtime is usable: installed in the minimum version or later, or just installed by
// the bootstrapper. A failure has been shown in a message box (English text under a localised
// caption) and dismissed by the time it returns. Reports the outcome as one
// "desktop_installer_webview2_runtime" event with "was_installed" and "was_error" through the tracker
// (nothing without one).
base::Status EnsureWebview2IsInstalled(const tracking::Tracker& tracker, const WebRuntimeParts& parts);

// The error dialog of the check, also for any later failure to show the page: the error's English text
// under the localised caption, with an error icon and the single OK button. Returns once the user has
// dismissed it; nothing is shown without message boxes (a host whose web view is part of the program).
void ShowWebRuntimeError(const WebRuntimeParts& parts, const base::Error& err);

}  // namespace kelvra::windows_utils

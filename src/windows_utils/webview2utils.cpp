#include "windows_utils/webview2utils.h"

namespace kelvra::windows_utils {

#ifndef _WIN32
// On the Linux host the web view (WebKitGTK) is a shared library the program is linked against: the
// program could not have started without it, so there is never anything to install.
base::Status EnsureWebview2IsInstalled(const tracking::Tracker& tracker) {
  tracker.Track(kWebview2RuntimeEvent, {{"was_installed", false}, {"was_error", false}});
  return {};
}
#endif

}  // namespace kelvra::windows_utils

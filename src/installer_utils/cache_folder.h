// The download cache folder and the names of the files saved in it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/host.h"

namespace kelvra::installer_utils {

inline constexpr const char* kDownloadCacheFolderName = "kelvra-apps-installers";

// The user's local application data folder joined with "kelvra-apps-installers", created with its
// missing parents (a failure shows later as a file that cannot be opened). Just the folder name,
// relative to the working folder, when the host names no such folder.
std::string downloadCacheFolder(const platform::HostFacts& host);

// A saved file's name comes from the manifest (the app's name). It must name a plain file inside the
// folder on every host: no folder separators, no "." or "..", no drive, stream or device name, no
// character a Windows file name cannot hold, no trailing dot or blank. Anything else is refused
// rather than mapped, so two apps can never share a file.
base::Status checkCacheFileName(std::string_view name);

}  // namespace kelvra::installer_utils

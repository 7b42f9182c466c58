// Removes what has lain in the download cache folder for more than a week: setup programs that were
// never run and partial files left by a crash.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace kelvra::installer_utils {

inline constexpr std::chrono::hours kStaleInstallerAge{7 * 24};

// Deletes every file (not folder) of `folder` created before now - 7 days, in name order. Never fails:
// each problem is one line in the standard log and the walk goes on.
void CleanupStaleInstallers(const std::string& folder, std::chrono::system_clock::time_point now);

// When the file was created, read from the file opened for reading.
base::Result<std::chrono::system_clock::time_point> fileCreationTime(const std::string& path);

}  // namespace kelvra::installer_utils

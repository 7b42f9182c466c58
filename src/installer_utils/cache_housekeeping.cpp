#include "installer_utils/cache_housekeeping.h"

#include "base/log.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/state_files.h"

namespace kelvra::installer_utils {

base::Result<std::chrono::system_clock::time_point> fileCreationTime(const std::string& path) {
  return platform::FileCreationTime(path);
}

void CleanupStaleInstallers(const std::string& folder, std::chrono::system_clock::time_point now) {
  if (folder.empty()) return;
  auto entries = platform::ListDir(folder);
  if (!entries) {
    base::log::Printf("could not read download cache for cleanup: {}", entries.error().message());
    return;
  }
  const auto cutoff = now - kStaleInstallerAge;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.is_dir) continue;
    const std::string path = platform::JoinPath(folder, entry.name);
    auto created = fileCreationTime(path);
    if (!created) {
      base::log::Printf("could not read creation time of {}: {}", path, created.error().message());
      continue;
    }
    if (*created >= cutoff) continue;
    if (auto removed = platform::RemoveFile(path); !removed)
      base::log::Printf("could not remove stale installer {}: {}", path, removed.error().message());
  }
}

}  // namespace kelvra::installer_utils

/*
 * Takes the folder's lock file with a bounded wait, wrapping any failure with the folder path.
 */
#include "metrics/state_files.h"

namespace kelvra::metrics {

base::Result<platform::FileLock> LockStateDir(const std::string& state_dir, std::chrono::milliseconds wait) {
  auto lock = platform::FileLock::Acquire(platform::JoinPath(state_dir, kStateLockFileName), wait);
  if (!lock) return base::Fail(base::Wrap("metrics: lock state dir " + state_dir, lock.error()));
  return lock;
}

}  // namespace kelvra::metrics

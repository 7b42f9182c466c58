// The collector's state folder: the files it holds and the lock that serialises their writers. Two
// installers (of different environments) may run at once and share the folder.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "platform/state_files.h"

namespace kelvra::metrics {

inline constexpr const char* kStateLockFileName = "etclient.lock";

// The lock is held for one read-merge-write of a state file: milliseconds, an fsync or two on a slow
// disk. Writers run in the caller's thread (Track), so the wait is short; after it the write fails
// with a report and the next change of the queue writes the whole queue again.
inline constexpr std::chrono::milliseconds kStateLockWait{2000};

// Locks the folder's writers out for as long as the result lives.
base::Result<platform::FileLock> LockStateDir(const std::string& state_dir,
                                                            std::chrono::milliseconds wait = kStateLockWait);

}  // namespace kelvra::metrics

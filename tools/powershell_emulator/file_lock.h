// An exclusive lock shared by every emulator run on the machine: flock (LockFileEx on Windows) on a
// lock file next to the file it guards, held from Acquire until the object goes.
#pragma once

#include <string>

#include "base/error.h"
#ifdef _WIN32
#include "platform/windows/unique_handle.h"
#else
#include "platform/posix/unique_fd.h"
#endif

namespace kelvra::powershell_emulator {

class FileLock {
 public:
  // Creates the lock file when needed and waits for the lock.
  static base::Result<FileLock> Acquire(const std::string& lock_path);

 private:
#ifdef _WIN32
  using Handle = platform::windows::UniqueHandle;
#else
  using Handle = platform::posix::UniqueFd;
#endif
  explicit FileLock(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;  // closing it releases the lock
};

// Writes `data` to `path` through a temporary file in the same folder and a rename, so readers see
// the old or the new content, never a part. Callers that race each other hold a FileLock.
base::Status WriteFileAtomically(const std::string& path, std::string_view data);

// The whole file, or an error when it cannot be read or is larger than `max_bytes`.
base::Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes);

}  // namespace kelvra::powershell_emulator

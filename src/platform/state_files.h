// Small state files that the program keeps between runs: capped reads, whole-file replacement that
// survives a crash or a power cut, and a lock that serialises writers in different processes.
//
// Paths are UTF-8 on every host; the Windows implementation widens them, so a profile folder such as
// "C:\Users\Jürgen" works. Failures are path errors (or link errors for the rename) with the system's
// error number inside.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

inline constexpr std::intptr_t kNoHandle = -1;  // no descriptor; also INVALID_HANDLE_VALUE on Windows

// `dir` and `name` joined with the host's path separator.
[[nodiscard]] std::string JoinPath(std::string_view dir, std::string_view name);

// Creates the folder and its missing parents (mode 0755 where modes exist).
base::Status MakeDirs(const std::string& dir);

struct FileTail {
  std::string data;          // the file's last bytes, at most the cap
  std::uint64_t skipped = 0;  // bytes before `data` that were not read
};

// The file, or only its last `max_bytes` bytes when it is longer. A missing file is a path error whose
// error number says "does not exist".
base::Result<FileTail> ReadFileTail(const std::string& path, std::size_t max_bytes);

// A private file (mode 0600 where modes exist) written under a temporary name next to its final path
// and moved over it in one step, so a crash leaves the old content or the new one. The temporary name
// is unique ("<final>.<random>.tmp", created exclusively), so writers in different processes never
// share one; an instance that is not committed removes its temporary file.
class AtomicFile {
 public:
  // Fails with an "open" path error on the final path when that is a folder.
  static base::Result<AtomicFile> Create(const std::string& final_path);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  const std::string& TempPath() const { return temp_; }
  // Writes all of `data` and flushes it to the disk.
  base::Status Write(std::string_view data);
  // Moves the temporary file over the final path and flushes the folder entry. When the move fails the
  // temporary file is removed at once.
  base::Status Commit();

 private:
  AtomicFile(std::string final_path, std::string temp_path, std::intptr_t handle)
      : final_(std::move(final_path)), temp_(std::move(temp_path)), handle_(handle) {}
  void closeHandle();

  std::string final_, temp_;
  std::intptr_t handle_;  // a descriptor or a HANDLE; kNoHandle once closed
  bool tempGone_ = false;  // renamed or removed: nothing left to clean up
};

// Create, Write and Commit in one call.
base::Status WriteFileAtomically(const std::string& path, std::string_view data);

// Removes the temporary files that AtomicFile left for `final_path` when its process died mid-write.
// Call it only while holding the lock that serialises the writers of `final_path`: then no live
// writer has a temporary file. Best effort; nothing is reported.
void RemoveLeftoverTemporaries(const std::string& final_path);

// An exclusive lock on a lock file, shared by every process and thread that opens the same file;
// released when the instance is destroyed (or its process ends).
class FileLock {
 public:
  // Waits at most `wait` for the lock, then fails with a "lock" path error around a timeout.
  static base::Result<FileLock> Acquire(const std::string& lock_path, std::chrono::milliseconds wait);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace kelvra::platform

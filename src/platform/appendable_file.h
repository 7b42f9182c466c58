// A file that exists, opened to add to its end: the cheap way to extend a line file such as the
// offline queue without writing it whole. What Append adds is in the system's file cache when it
// returns, so it survives the end of this process however it ends, and reaches the disk with the
// system's own write-back (not flushed here: a flush costs milliseconds, a write microseconds). A
// failed Append leaves the file as long as it was. The file is
// never created here: a new file is made whole by AtomicFile, whose rename also makes its name last.
//
// Writers of one file must be serialised (FileLock) and must not replace it while it is open here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/state_files.h"

namespace kelvra::platform {

class AppendableFile {
 public:
  // A missing file is an "open" path error whose error number says "does not exist".
  static base::Result<AppendableFile> OpenExisting(const std::string& path);
  AppendableFile(AppendableFile&& other) noexcept
      : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)) {}
  AppendableFile& operator=(AppendableFile&&) = delete;
  AppendableFile(const AppendableFile&) = delete;
  ~AppendableFile();

  const std::string& Path() const { return path_; }
  // The file's last byte; none when it is empty.
  base::Result<std::optional<char>> LastByte();
  // Writes all of `data` at the end. When that fails, the file is cut back to its length before the
  // call (best effort) and the error returned.
  base::Status Append(std::string_view data);

 private:
  AppendableFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;  // a descriptor or a HANDLE; kNoHandle once moved from
};

}  // namespace kelvra::platform

// Plain files of the download cache: a new file created exclusively and written in order, a file
// opened for reading that nobody may change or delete while it is open (Windows; on Linux nothing
// can deny that, so callers check what they read), folder listings, sizes, renames and removals.
// Paths are UTF-8 on every host. Failures are path errors (link errors for a rename) with the system's
// error number inside.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/state_files.h"

namespace kelvra::platform {

// A file that did not exist before: creation fails when anything (a file, a link) already has the
// name. Private to the user and executable by them (0700), since setup programs are kept this way.
// Removed when dropped without Close.
class NewFile {
 public:
  static base::Result<NewFile> CreateExclusive(const std::string& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  const std::string& Path() const { return path_; }
  base::Status Write(std::string_view data);
  // Closes the file and keeps it, even when closing reports an error.
  base::Status Close();

 private:
  NewFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;
  bool kept_ = false;
};

// A file opened for reading. On Windows others may read it but neither write, rename nor delete it
// while it is open (FILE_SHARE_READ only).
class ReadOnlyFile {
 public:
  static base::Result<ReadOnlyFile> Open(const std::string& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  const std::string& Path() const { return path_; }
  // Some bytes from the current position; 0 at the end.
  base::Result<std::size_t> Read(std::span<char> buffer);
  // Whether `Path()` still names the file this object has open (not replaced or removed since).
  base::Result<bool> StillAtPath() const;
  // The system's handle of the open file (a HANDLE on Windows, a descriptor elsewhere), for calls
  // that must read the very file held open rather than whatever its path names.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  ReadOnlyFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

// The entries of a folder, "." and ".." left out, in name order (byte order of the UTF-8 names).
base::Result<std::vector<DirEntry>> ListDir(const std::string& dir);
// The size of a file in bytes.
base::Result<std::int64_t> FileSize(const std::string& path);
// Removes a file (never a folder).
base::Status RemoveFile(const std::string& path);
// Moves a file to a new name in the same folder, replacing a file of that name.
base::Status RenameReplacing(const std::string& from, const std::string& to);

}  // namespace kelvra::platform

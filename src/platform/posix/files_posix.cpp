// Download-cache files on a POSIX host.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"

namespace kelvra::platform {
namespace {

// Shorthand for PathErrorFromErrno, so each failure below names the operation, the path and the
// errno value taken right after the failing call.
base::Error pathError(const char* op, const std::string& path, int err) { return PathErrorFromErrno(op, path, err); }

}  // namespace

// On success the returned object owns the descriptor, and its destructor deletes the file unless
// kept_ is set, which Close does.
base::Result<NewFile> NewFile::CreateExclusive(const std::string& path) {
  // O_EXCL with O_CREAT also refuses a symbolic link at the name, dangling or not.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  return NewFile(path, fd);
}

// The source is left with no handle and marked kept, so its destructor neither closes the
// descriptor nor unlinks the file this object now owns.
NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)), kept_(other.kept_) {
  other.kept_ = true;
}

// A file abandoned before Close, for example after a failed Write, is unlinked here rather than
// left behind.
NewFile::~NewFile() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  if (!kept_) ::unlink(path_.c_str());
}

// Loops because write may take fewer bytes than asked: with 10 bytes and a first write of 4, the
// view drops 4 and the next call writes the remaining 6.
base::Status NewFile::Write(std::string_view data) {
  if (handle_ == kNoHandle) return base::Fail(pathError("write", path_, EBADF));
  while (!data.empty()) {
    auto n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(pathError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

base::Status NewFile::Close() {
  // A second Close, or Close on a moved-from object, reports EBADF instead of closing a descriptor
  // number again.
  if (handle_ == kNoHandle) return base::Fail(pathError("close", path_, EBADF));
  // The descriptor is gone whatever close says, and so the file is the caller's from here on.
  kept_ = true;
  int rc = ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
  // An interrupted close counts as success; any other error is returned, though the file already
  // stays.
  if (rc != 0 && errno != EINTR) return base::Fail(pathError("close", path_, errno));
  return {};
}

base::Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  return ReadOnlyFile(path, fd);
}

// The source keeps no handle, so its destructor closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoHandle)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

// Returns the count read, zero at end of file; reads interrupted by a signal are retried.
base::Result<std::size_t> ReadOnlyFile::Read(std::span<char> buffer) {
  while (true) {
    auto n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::Fail(pathError("read", path_, errno));
  }
}

// lstat does not follow links, so a name now removed gives false, and a name now naming another
// file or a symbolic link gives a different device or inode and so false.
base::Result<bool> ReadOnlyFile::StillAtPath() const {
  struct stat open_st{}, path_st{};
  if (::fstat(static_cast<int>(handle_), &open_st) != 0) return base::Fail(pathError("fstat", path_, errno));
  if (::lstat(path_.c_str(), &path_st) != 0) {
    if (errno == ENOENT) return false;
    return base::Fail(pathError("lstat", path_, errno));
  }
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return base::Fail(pathError("open", dir, errno));
  std::vector<DirEntry> entries;
  while (true) {
    // readdir returns null both at the end and on error; only a non-zero errno, cleared
    // beforehand, tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return base::Fail(pathError("readdirent", dir, err));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave d_type unknown; lstat then decides, and a failed lstat or a link to
    // a folder counts as not a folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      is_dir = ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::move(name), is_dir});
  }
  // Sorted by byte order of the names, so callers get the same order whatever readdir returns.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// stat follows symbolic links, so this is the size of the target.
base::Result<std::int64_t> FileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(pathError("stat", path, errno));
  return static_cast<std::int64_t>(st.st_size);
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::Fail(pathError("remove", path, errno));
  return {};
}

// rename swaps in `from` over an existing `to` in one step, so `to` names either the old file or
// the new one throughout; both paths go into the error.
base::Status RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return base::Fail(base::Make<LinkError>("rename", from, to, base::Make<ErrnoError>(errno)));
  return {};
}

}  // namespace kelvra::platform

// State files on a POSIX host: descriptors, fsync of the file before its rename and of the folder
// after it, and open-file-description record locks for the writers' lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/errors.h"
#include "platform/state_files.h"
#include "platform/state_files_host.h"

namespace kelvra::platform {
namespace {

// 1: a folder, 0: nothing there, -1: something else.
int kindOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : -1;
}

std::string parentOf(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

base::Error pathError(const char* op, const std::string& path, int err) { return PathErrorFromErrno(op, path, err); }

// Flushes the folder's entries, so a rename in it survives a power cut.
base::Status syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(pathError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return base::Fail(pathError("fsync", dir, err));
  return {};
}

}  // namespace

base::Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  if (int kind = kindOf(dir); kind != 0) {
    if (kind > 0) return {};
    return base::Fail(pathError("mkdir", dir, ENOTDIR));
  }
  std::filesystem::path p(dir);
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p && parent != p.root_path()) {
    if (auto st = MakeDirs(parent.string()); !st) return st;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    if (err == EEXIST && kindOf(dir) > 0) return {};
    return base::Fail(pathError("mkdir", dir, err));
  }
  return {};
}

base::Result<FileTail> ReadFileTail(const std::string& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  FileTail out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    out.skipped = static_cast<std::uint64_t>(st.st_size) - max_bytes;
    if (::lseek(fd, static_cast<off_t>(out.skipped), SEEK_SET) < 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(pathError("seek", path, err));
    }
  }
  char buf[64 * 1024];
  while (out.data.size() < max_bytes) {
    auto n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(pathError("read", path, err));
    }
    if (n == 0) break;
    out.data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<AtomicFile> AtomicFile::Create(const std::string& final_path) {
  // The final name must be free for a file; a folder there could never be replaced.
  if (kindOf(final_path) > 0) return base::Fail(pathError("open", final_path, EISDIR));
  for (int attempt = 0;; ++attempt) {
    std::string temp = host::TemporaryPathFor(final_path);
    // O_EXCL: never a file (or a link) that someone else made.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int err = errno;
      if (err == EEXIST && attempt < 3) continue;
      return base::Fail(pathError("open", temp, err));
    }
    AtomicFile file(final_path, std::move(temp), fd);
    // The umask may have taken bits away; the file is private whoever runs the program.
    if (::fchmod(fd, 0600) != 0) return base::Fail(pathError("chmod", file.temp_, errno));
    return file;
  }
}

AtomicFile::~AtomicFile() {
  closeHandle();
  if (!tempGone_) ::unlink(temp_.c_str());
}

void AtomicFile::closeHandle() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

base::Status AtomicFile::Write(std::string_view data) {
  const int fd = static_cast<int>(handle_);
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(pathError("write", temp_, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // On the disk before the rename: otherwise a power cut can leave the new name with no content.
  if (::fsync(fd) != 0) return base::Fail(pathError("fsync", temp_, errno));
  return {};
}

base::Status AtomicFile::Commit() {
  const int fd = static_cast<int>(handle_);
  handle_ = kNoHandle;
  if (::close(fd) != 0) return base::Fail(pathError("close", temp_, errno));
  const int rc = ::rename(temp_.c_str(), final_.c_str());
  const int err = errno;
  if (rc != 0) ::unlink(temp_.c_str());
  tempGone_ = true;
  if (rc != 0) return base::Fail(base::Make<LinkError>("rename", temp_, final_, base::Make<ErrnoError>(err)));
  return syncFolder(parentOf(final_));
}

void RemoveLeftoverTemporaries(const std::string& final_path) {
  DIR* d = ::opendir(parentOf(final_path).c_str());
  if (!d) return;
  while (dirent* entry = ::readdir(d))
    if (host::IsTemporaryOf(entry->d_name, final_path)) ::unlinkat(::dirfd(d), entry->d_name, 0);
  ::closedir(d);
}

// Open-file-description record locks: each open of the file is its own owner, in this process too,
// and closing it releases what it holds.
namespace host {

base::Result<std::intptr_t> OpenLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  return fd;
}

namespace {
int setLock(std::intptr_t handle, std::uint64_t byte, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(byte);
  fl.l_len = 1;
  return ::fcntl(static_cast<int>(handle), F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}
}  // namespace

base::Result<bool> TryLockByte(std::intptr_t handle, std::uint64_t byte) {
  int err = setLock(handle, byte, F_WRLCK);
  if (err == 0) return true;
  if (err == EAGAIN || err == EACCES || err == EINTR) return false;
  return base::Fail(base::Make<ErrnoError>(err));
}

void UnlockByte(std::intptr_t handle, std::uint64_t byte) { setLock(handle, byte, F_UNLCK); }

void CloseLockFile(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace host
}  // namespace kelvra::platform

// Appending on a POSIX host: a descriptor opened for writing without O_APPEND (the writers are
// serialised, so the end found by fstat stays the end), pwrite at that end, and ftruncate back to the
// old length when the write fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/appendable_file.h"
#include "platform/errors.h"

namespace kelvra::platform {
namespace {

base::Error pathError(const char* op, const std::string& path, int err) {
  return PathErrorFromErrno(op, path, err);
}

}  // namespace

base::Result<AppendableFile> AppendableFile::OpenExisting(const std::string& path) {
  // O_NOFOLLOW: the file is ours, never where a link points; no O_CREAT: a new file is made whole.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  AppendableFile file(path, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(pathError("open", path, EINVAL));
  return file;
}

AppendableFile::~AppendableFile() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

base::Result<std::optional<char>> AppendableFile::LastByte() {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(pathError("stat", path_, errno));
  if (st.st_size == 0) return std::optional<char>();
  char last = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n == 1) return std::optional<char>(last);
    if (n < 0 && errno == EINTR) continue;
    return base::Fail(pathError("read", path_, n < 0 ? errno : EIO));
  }
}

base::Status AppendableFile::Append(std::string_view data) {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(pathError("stat", path_, errno));
  const off_t start = st.st_size;
  auto failed = [&](const char* op, int err) {
    // Whatever part of `data` reached the file would read as a torn line.
    while (::ftruncate(fd, start) != 0 && errno == EINTR) {
    }
    return base::Fail(pathError(op, path_, err));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, start + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write", errno);
    }
    if (n == 0) return failed("write", EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kelvra::platform

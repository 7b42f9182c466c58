// The emulator's lock on the Linux host: flock on the lock file.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "file_lock.h"
#include "platform/errors.h"

namespace kelvra::powershell_emulator {

base::Result<FileLock> FileLock::Acquire(const std::string& lock_path) {
  platform::posix::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return base::Fail(platform::PathErrorFromErrno("open", lock_path, errno));
  int rc;
  do rc = ::flock(fd.Get(), LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::Fail(platform::PathErrorFromErrno("lock", lock_path, errno));
  return FileLock(std::move(fd));
}

}  // namespace kelvra::powershell_emulator

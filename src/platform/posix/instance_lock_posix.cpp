// The session lock is a flock()ed file in the per-session runtime folder. The descriptor stays open
// (and out of child processes) until the process ends, when the kernel releases the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/instance_lock.h"

namespace kelvra::platform {
namespace {

std::string RuntimeFolder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  // Without a session folder, a private folder per user under /tmp.
  std::string dir = "/tmp/kelvra-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return "";  // someone else's folder: do not trust it
  return dir;
}

}  // namespace

InstanceLock AcquireSessionLock(const std::string& name) {
  std::string dir = RuntimeFolder();
  if (dir.empty()) return InstanceLock::kFailed;
  std::string path = dir + "/" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::kFailed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? InstanceLock::kAlreadyHeld : InstanceLock::kFailed;
  }
  return InstanceLock::kAcquired;  // fd is kept open on purpose
}

}  // namespace kelvra::platform

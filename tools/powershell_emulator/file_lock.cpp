#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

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

base::Status WriteFileAtomically(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return base::Fail(platform::PathErrorFromErrno("open", tmp, errno));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return base::Fail(platform::PathErrorFromErrno("write", tmp, errno));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    return base::Fail(platform::PathErrorFromErrno("rename", path, err));
  }
  return {};
}

base::Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(platform::PathErrorFromErrno("open", path, errno));
  std::string data;
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > max_bytes)
      return base::Fail(base::New(path + " is larger than " + std::to_string(max_bytes) + " bytes"));
  }
  if (in.bad()) return base::Fail(platform::PathErrorFromErrno("read", path, errno));
  return data;
}

}  // namespace kelvra::powershell_emulator

// File creation times on Linux: statx's birth time where the file system records one.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/file_times.h"
#include "platform/posix/unique_fd.h"

namespace kelvra::platform {

base::Result<std::chrono::system_clock::time_point> FileCreationTime(const std::string& path) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Fail(PathErrorFromErrno("open", path, errno));
  struct statx stx{};
  if (::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &stx) != 0)
    return base::Fail(PathErrorFromErrno("statx", path, errno));
  // Without a birth time the last status change is the closest the file system has: a file is
  // written once and renamed into place, and neither its owner nor a tool can set that time back.
  const statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace kelvra::platform

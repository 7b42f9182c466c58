#include "metrics/state_files.h"
#include "platform/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <direct.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace kelvra::metrics {
namespace {

int makeDir(const std::string& dir) {
#ifdef _WIN32
  return ::_mkdir(dir.c_str());
#else
  return ::mkdir(dir.c_str(), 0755);
#endif
}

// 1: a folder, 0: nothing there, -1: something else.
int kindOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : -1;
}

}  // namespace

base::Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  if (int kind = kindOf(dir); kind != 0) {
    if (kind > 0) return {};
    return base::Fail(platform::PathErrorFromErrno("mkdir", dir, ENOTDIR));
  }
  std::filesystem::path p(dir);
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p && parent != p.root_path()) {
    if (auto st = MakeDirs(parent.string()); !st) return st;
  }
  if (makeDir(dir) != 0) {
    int err = errno;
    if (err == EEXIST && kindOf(dir) > 0) return {};
    return base::Fail(platform::PathErrorFromErrno("mkdir", dir, err));
  }
  return {};
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_BINARY);
  if (fd < 0) return base::Fail(platform::PathErrorFromErrno("open", path, errno));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(platform::PathErrorFromErrno("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

base::Status WritePrivateFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_BINARY, 0600);
  if (fd < 0) return base::Fail(platform::PathErrorFromErrno("open", path, errno));
#ifndef _WIN32
  // An existing file keeps its mode through O_TRUNC; these files are private whoever made them.
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(platform::PathErrorFromErrno("chmod", path, err));
  }
#endif
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(platform::PathErrorFromErrno("write", path, err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return base::Fail(platform::PathErrorFromErrno("close", path, errno));
  return {};
}

base::Status ReplaceFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return base::Fail(base::Make<platform::LinkError>("rename", from, to, base::Make<platform::ErrnoError>(ec.value())));
  return {};
}

}  // namespace kelvra::metrics

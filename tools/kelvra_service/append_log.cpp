/*
 * Appends batches of newline-ended lines to a file opened with O_APPEND; the destructor closes the
 * descriptor. Append joins a batch into one string before taking the mutex, so batches from
 * threads sharing this object do not interleave.
 */
#include "kelvra_service/append_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvra::kelvra_service {

base::Result<std::unique_ptr<AppendLog>> AppendLog::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::New("open " + path.string() + ": " + std::strerror(errno)));
  return std::unique_ptr<AppendLog>(new AppendLog(path, fd));
}

AppendLog::~AppendLog() { ::close(fd_); }

base::Status AppendLog::Append(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  std::lock_guard lock(mu_);
  // write may take fewer bytes than asked, so the loop resumes at `done`; EINTR retries.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(base::New("write " + path_.string() + ": " + std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kelvra::kelvra_service

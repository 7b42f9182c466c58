#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/utf8.h"
#include "platform/debug_output.h"
#include "platform/errors.h"

namespace kelvra::platform {
namespace {

// KELVRA_DEBUG_LOG names a file that collects the records (appended); without it, standard error.
int DebugFd() {
  static const int fd = [] {
    const char* path = std::getenv("KELVRA_DEBUG_LOG");
    if (!path || !*path) return STDERR_FILENO;
    int f = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return f >= 0 ? f : STDERR_FILENO;
  }();
  return fd;
}

}  // namespace

base::Status WriteDebugString(std::string_view text) {
  if (auto wide = ToUtf16(text); !wide) return base::Fail(wide.error());
  const std::string record = base::utf8::Sanitize(text);
  // One write per record, so records from several processes never interleave.
  ssize_t n = write(DebugFd(), record.data(), record.size());
  if (n < 0) return base::Fail(base::Make<platform::ErrnoError>(errno));
  return {};
}

}  // namespace kelvra::platform

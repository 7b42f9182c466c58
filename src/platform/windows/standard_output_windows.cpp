// Standard output written byte for byte: binary mode for the one write, then the stream's own mode
// again, so text written elsewhere through the C runtime keeps its translation.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <mutex>

#include "platform/standard_output.h"

namespace kelvra::platform {

void WriteStandardOutput(std::string_view text) {
  static std::mutex mu;  // one mode switch at a time
  std::lock_guard lock(mu);
  std::fflush(stdout);
  const int fd = _fileno(stdout);
  const int old_mode = fd >= 0 ? _setmode(fd, _O_BINARY) : -1;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (old_mode != -1) _setmode(fd, old_mode);
}

}  // namespace kelvra::platform

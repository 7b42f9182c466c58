// Error numbers of a POSIX host: errno values, rendered by the C library.
#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace kelvra::platform {

std::string ErrnoError::Message() const {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  return ::strerror_r(code_, buf, sizeof buf);
}

bool ErrnoError::IsPermission() const { return code_ == EACCES || code_ == EPERM; }
bool ErrnoError::IsNotExist() const { return code_ == ENOENT; }

}  // namespace kelvra::platform

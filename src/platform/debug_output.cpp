#include "platform/debug_output.h"

#include <cerrno>

#include "base/utf8.h"
#include "platform/errors.h"

namespace kelvra::platform {
namespace {

// "invalid argument" in each host's own error numbers.
#ifdef _WIN32
constexpr int kInvalidArgument = 87;  // ERROR_INVALID_PARAMETER
#else
constexpr int kInvalidArgument = EINVAL;
#endif

}  // namespace

base::Result<std::u16string> ToUtf16(std::string_view text) {
  // A NUL cannot be terminated. Any other text from outside (server bodies, process output, file
  // names) is kept, each invalid byte as U+FFFD, so the record says where its text was damaged.
  if (text.find('\0') != std::string_view::npos) return base::Fail(base::Make<platform::ErrnoError>(kInvalidArgument));
  return base::utf8::ToUtf16(text);
}

}  // namespace kelvra::platform

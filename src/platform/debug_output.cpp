#include "platform/debug_output.h"

#include <cerrno>

#include "base/utf8.h"
#include "platform/errors.h"

namespace kelvra::platform {

base::Result<std::u16string> ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t cp = base::utf8::Decode(text, i, len);
    // Text from outside (server bodies, process output, file names) may hold any bytes: each invalid one
    // becomes U+FFFD, so the record is kept and says where its text was damaged.
    if (cp == base::utf8::kInvalid) cp = 0xFFFD;
    if (cp == 0) return base::Fail(base::Make<platform::ErrnoError>(EINVAL));  // a NUL cannot be terminated
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    i += len;
  }
  return out;
}

}  // namespace kelvra::platform

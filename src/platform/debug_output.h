// The debugger output stream: OutputDebugStringW on Windows. On Linux the records go to the file
// named by KELVRA_DEBUG_LOG when it is set, else to standard error.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

// Writes one record in one write. The text must convert to a NUL-terminated UTF-16 string: a NUL is an
// error and nothing is written; bytes that are not valid UTF-8 are written as U+FFFD.
base::Status WriteDebugString(std::string_view text);

// The text as UTF-16 with each invalid UTF-8 byte as U+FFFD; a NUL, which cannot be terminated, is an error.
base::Result<std::u16string> ToUtf16(std::string_view text);

}  // namespace kelvra::platform

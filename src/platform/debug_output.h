// The debugger output stream: OutputDebugStringW on Windows. On Linux the records go to the file
// named by KELVRA_DEBUG_LOG when it is set, else to standard error.
#pragma once

#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

// Writes one record. The text must convert to a NUL-terminated UTF-16 string: a NUL or invalid
// UTF-8 is an error and nothing is written.
base::Status WriteDebugString(std::string_view text);

// The text as UTF-16, or an error naming why it cannot be converted.
base::Result<std::u16string> ToUtf16(std::string_view text);

}  // namespace kelvra::platform

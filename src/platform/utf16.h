// Text for the wide-character functions of a Windows host: std::wstring holds UTF-16 code units
// (one per wchar_t), characters above U+FFFF as surrogate pairs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

// The text as UTF-16 with each invalid UTF-8 byte as U+FFFD; a NUL stays a NUL.
std::wstring ToWide(std::string_view utf8);

// The same for a NUL-terminated argument of a system function: a NUL inside the text would cut it
// short there (a path or command line shorter than asked for), so it is an error instead.
base::Result<std::wstring> ToWideTerminated(std::string_view utf8);

// UTF-16 from the system as UTF-8; an unpaired surrogate is an error.
base::Result<std::string> FromWide(std::wstring_view wide);

}  // namespace kelvra::platform

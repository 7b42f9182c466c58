// UTF-8 paths, names and arguments widened for the wide-character system calls, and the system's
// UTF-16 answers narrowed back. Invalid sequences become U+FFFD both ways.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::platform::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace kelvra::platform::windows

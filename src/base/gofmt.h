// Text forms used by the program's messages: quoted strings (%q), durations in the short form
// (5s, 1m30s, 1.5ms), and errors printed as their message or "<nil>".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace kelvra::base {

// The text in double quotes with backslash escapes for quotes, backslashes, control and
// non-printable characters; bytes that are not valid UTF-8 become \xHH.
std::string Quote(std::string_view text);

// The short form of a duration: "0s", "45s", "1m30s", "1h0m0s", "1.5ms", "250µs", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace kelvra::base

template <>
struct fmt::formatter<kelvra::base::Error> : fmt::formatter<std::string> {
  auto format(const kelvra::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};

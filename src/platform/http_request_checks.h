// Checks and names shared by the hosts' HTTP clients: what a request may carry, and how an operation
// is named in a URL error.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace kelvra::platform::http_checks {

// "GET" -> "Get", the operation name a URL error carries.
inline std::string OpName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// An HTTP token (method or header name): visible ASCII without separators.
inline bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// A header value must not end the line early: no CR, LF or NUL.
inline bool IsHeaderValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace kelvra::platform::http_checks

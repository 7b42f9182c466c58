// Names and checks shared by the hosts' HTTP clients: how an operation is named in a URL error, what
// a request may carry (checked once, by HttpClient::Stream, before a client sees the request), and what
// length a response announces.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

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

// The body length a response head announces: Content-Length, unless a transfer coding frames the body.
inline std::optional<std::int64_t> ParseContentLength(const HttpResponseHead& head) {
  if (!head.Header("Transfer-Encoding").empty()) return std::nullopt;
  std::string value = head.Header("Content-Length");
  if (value.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 0) return std::nullopt;
  return n;
}

}  // namespace kelvra::platform::http_checks

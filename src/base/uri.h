// RFC 3986 URI references: absolute URIs split into their components, each checked against the
// characters its grammar allows. A stray "%" not followed by two hexadecimal digits, a port that is not
// a number, a character outside the grammar (spaces, controls, non-ASCII) or a malformed IP literal
// makes the text invalid wherever it appears.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::base {

struct Uri {
  std::string scheme;  // as written; compare in lower case
  bool has_authority = false;  // "//" followed the scheme
  std::string userinfo;
  std::string host;  // an IP literal keeps its brackets
  std::string port;  // digits, possibly empty
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses an absolute URI ("scheme:" followed by a hierarchical or opaque part). Components keep
// their percent escapes.
[[nodiscard]] Result<Uri> ParseAbsoluteUri(std::string_view text);

}  // namespace kelvra::base

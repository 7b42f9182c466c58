// Absolute URIs as RFC 3986 splits them, parsed as leniently as browsers and common URL parsers do:
// the scheme must follow the grammar, and a control character, a "%" not followed by two hexadecimal
// digits, a port that is not a number, a malformed IP literal or a host with an ASCII character no host
// name has is refused. Anything else the grammar has no place for (spaces, non-ASCII characters,
// { } | ^ [ ] \ in a path or query) is accepted, and percent-encoded when the URI is sent.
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
Result<Uri> ParseAbsoluteUri(std::string_view text);

// The URI as a browser sends it: in the user information, path, query and fragment each byte the
// grammar has no place there for (a space, a byte of a non-ASCII character's UTF-8, { } | ^ [ ] \ " < >
// and the like) becomes %XX; escapes already there, the scheme, host and port stay as written. Text
// ParseAbsoluteUri refuses comes back unchanged, for the caller to refuse with its own error.
std::string EncodeUriForRequest(std::string_view text);

}  // namespace kelvra::base

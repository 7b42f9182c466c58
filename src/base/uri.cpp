#include "base/uri.h"

#include <vector>

#include "base/gofmt.h"

namespace kelvra::base {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// True when every character is unreserved, a sub-delimiter, one of `extra`, or part of a
// well-formed percent escape.
bool IsEncoded(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
    } else if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsIPv4(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view octet = s.substr(0, dot);
    if (octet.empty() || octet.size() > 3) return false;
    for (char c : octet)
      if (!IsDigit(c)) return false;
    if (octet.size() > 1 && octet[0] == '0') return false;
    if (std::stoi(std::string(octet)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// IPv6address of RFC 3986: eight 16-bit groups, "::" standing for one or more zero groups at most
// once, the last two groups optionally written as an IPv4 address.
bool IsIPv6(std::string_view s) {
  std::size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) return false;
  auto groups = [](std::string_view part, int& count, bool allow_ipv4_tail) {
    count = 0;
    if (part.empty()) return true;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
      std::size_t colon = part.find(':', start);
      pieces.push_back(part.substr(start, colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::string_view p = pieces[i];
      if (allow_ipv4_tail && i + 1 == pieces.size() && p.find('.') != std::string_view::npos) {
        if (!IsIPv4(p)) return false;
        count += 2;
        continue;
      }
      if (p.empty() || p.size() > 4) return false;
      for (char c : p)
        if (!IsHex(c)) return false;
      ++count;
    }
    return true;
  };
  int head = 0, tail = 0;
  if (gap == std::string_view::npos) return groups(s, head, true) && head == 8;
  if (!groups(s.substr(0, gap), head, false) || !groups(s.substr(gap + 2), tail, true)) return false;
  return head + tail <= 7;
}

// IPvFuture: "v" hex digits "." then unreserved, sub-delimiters and ":".
bool IsIPvFuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  for (std::size_t i = 1; i < dot; ++i)
    if (!IsHex(s[i])) return false;
  for (char c : s.substr(dot + 1))
    if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':') return false;
  return true;
}

Error Invalid(std::string_view text, std::string_view why) {
  return New("invalid URI " + Quote(text) + ": " + std::string(why));
}

}  // namespace

Result<Uri> ParseAbsoluteUri(std::string_view text) {
  Uri uri;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return Fail(Invalid(text, "missing scheme"));
  for (char c : text.substr(1, colon - 1))
    if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) return Fail(Invalid(text, "bad scheme"));
  uri.scheme = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);

  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    uri.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!IsEncoded(*uri.fragment, ":@/?")) return Fail(Invalid(text, "bad fragment"));
  }
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    uri.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
    if (!IsEncoded(*uri.query, ":@/?")) return Fail(Invalid(text, "bad query"));
  }

  if (rest.starts_with("//")) {
    uri.has_authority = true;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      uri.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      if (!IsEncoded(uri.userinfo, ":")) return Fail(Invalid(text, "bad user information"));
    }
    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return Fail(Invalid(text, "unclosed IP literal"));
      host = authority.substr(0, close + 1);
      std::string_view literal = host.substr(1, host.size() - 2);
      if (!IsIPv6(literal) && !IsIPvFuture(literal)) return Fail(Invalid(text, "bad IP literal"));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Fail(Invalid(text, "bad authority"));
        port = after.substr(1);
      }
    } else {
      if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
      }
      if (!IsEncoded(host, "")) return Fail(Invalid(text, "bad host"));
    }
    for (char c : port)
      if (!IsDigit(c)) return Fail(Invalid(text, "port is not a number"));
    uri.host = host;
    uri.port = port;
  }
  if (!IsEncoded(rest, ":@/")) return Fail(Invalid(text, "bad path"));
  uri.path = rest;
  return uri;
}

}  // namespace kelvra::base

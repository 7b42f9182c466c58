#include "base/semver.h"

#include <algorithm>
#include <optional>

namespace kelvra::base::semver {
namespace {

struct Parsed {
  std::string_view major, minor = "0", patch = "0";
  std::string_view prerelease;  // with its leading "-", or empty
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool IsNumeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Takes a decimal number without leading zeros off the front of v.
std::optional<std::string_view> TakeNumber(std::string_view& v) {
  std::size_t n = 0;
  while (n < v.size() && IsDigit(v[n])) ++n;
  if (n == 0 || (n > 1 && v[0] == '0')) return std::nullopt;
  std::string_view num = v.substr(0, n);
  v.remove_prefix(n);
  return num;
}

// Takes "<sep>ident(.ident)*" off the front of v; numeric identifiers of a pre-release must not
// have leading zeros, those of build metadata may.
std::optional<std::string_view> TakeSuffix(std::string_view& v, bool prerelease) {
  std::size_t i = 1, start = 1;
  auto ident_ok = [&](std::size_t end) {
    std::string_view id = v.substr(start, end - start);
    if (id.empty()) return false;
    return !(prerelease && IsNumeric(id) && id.size() > 1 && id[0] == '0');
  };
  for (; i < v.size() && (IsIdentChar(v[i]) || v[i] == '.'); ++i) {
    if (v[i] == '.') {
      if (!ident_ok(i)) return std::nullopt;
      start = i + 1;
    }
  }
  if (!ident_ok(i)) return std::nullopt;
  std::string_view suffix = v.substr(0, i);
  v.remove_prefix(i);
  return suffix;
}

std::optional<Parsed> Parse(std::string_view v) {
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  Parsed p;
  auto major = TakeNumber(v);
  if (!major) return std::nullopt;
  p.major = *major;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto minor = TakeNumber(v);
  if (!minor) return std::nullopt;
  p.minor = *minor;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto patch = TakeNumber(v);
  if (!patch) return std::nullopt;
  p.patch = *patch;
  if (!v.empty() && v[0] == '-') {
    auto pre = TakeSuffix(v, true);
    if (!pre) return std::nullopt;
    p.prerelease = *pre;
  }
  if (!v.empty() && v[0] == '+') {
    if (!TakeSuffix(v, false)) return std::nullopt;
  }
  if (!v.empty()) return std::nullopt;
  return p;
}

int Sign(int x) { return (x > 0) - (x < 0); }

// Numbers of any length, without leading zeros: the longer one is larger.
int CompareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release is above its pre-releases
  if (b.empty()) return -1;
  a.remove_prefix(1);
  b.remove_prefix(1);
  while (!a.empty() && !b.empty()) {
    std::string_view ia = a.substr(0, a.find('.'));
    std::string_view ib = b.substr(0, b.find('.'));
    a.remove_prefix(std::min(a.size(), ia.size() + 1));
    b.remove_prefix(std::min(b.size(), ib.size() + 1));
    const bool na = IsNumeric(ia), nb = IsNumeric(ib);
    int c;
    if (na && nb)
      c = CompareNumbers(ia, ib);
    else if (na != nb)
      c = na ? -1 : 1;  // numeric identifiers are below alphanumeric ones
    else
      c = Sign(ia.compare(ib));
    if (c != 0) return c;
  }
  // The list that runs out first is the lower.
  if (a.empty() && b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

}  // namespace

bool IsValid(std::string_view v) { return Parse(v).has_value(); }

std::string Canonical(std::string_view v) {
  auto p = Parse(v);
  if (!p) return "";
  std::string out = "v";
  out.append(p->major).append(".").append(p->minor).append(".").append(p->patch);
  out.append(p->prerelease);
  return out;
}

int Compare(std::string_view v, std::string_view w) {
  auto pv = Parse(v), pw = Parse(w);
  if (!pv || !pw) return static_cast<int>(pv.has_value()) - static_cast<int>(pw.has_value());
  if (int c = CompareNumbers(pv->major, pw->major)) return c;
  if (int c = CompareNumbers(pv->minor, pw->minor)) return c;
  if (int c = CompareNumbers(pv->patch, pw->patch)) return c;
  return ComparePrerelease(pv->prerelease, pw->prerelease);
}

bool isOlderVersion(std::string_view a, std::string_view b) {
  std::string va = "v" + std::string(a), vb = "v" + std::string(b);
  if (!IsValid(va) || !IsValid(vb)) return false;
  return Compare(va, vb) < 0;
}

}  // namespace kelvra::base::semver

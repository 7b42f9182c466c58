#include "ui/entry_rules.h"

#include <optional>

#include "base/base64.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "base/semver.h"
#include "base/utf8.h"

namespace kelvra::ui {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsWhiteSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Empty once surrounding white space is removed.
bool IsBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t r = base::utf8::Decode(s, i, len);
    if (r == base::utf8::kInvalid || !IsWhiteSpace(r)) return false;
    i += len;
  }
  return true;
}

bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The scheme of an absolute URI: a letter, then letters, digits, "+", "-" or ".", ended by ":".
std::optional<std::string_view> Scheme(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(uri[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = uri[i];
    if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return uri.substr(0, colon);
}

bool IsLowerCaseHttpScheme(std::string_view scheme) {
  std::string lower(scheme);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "http" || lower == "https";
}

// A host name of unreserved characters, sub-delimiters and percent escapes.
bool IsRegName(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2])) return false;
      i += 2;
      continue;
    }
    if (IsAlpha(c) || IsDigit(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool IsPort(std::string_view port) {
  for (char c : port)
    if (!IsDigit(c)) return false;
  return true;
}

// The host of "scheme://[userinfo@]host[:port][/path][?query][#fragment]", or nothing when the
// authority is missing or malformed.
std::optional<std::string_view> Host(std::string_view uri, std::string_view scheme) {
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {  // an IP literal
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !(after[0] == ':' && IsPort(after.substr(1)))) return std::nullopt;
    std::string_view literal = authority.substr(1, close - 1);
    for (char c : literal)
      if (!(IsHex(c) || c == ':' || c == '.')) return std::nullopt;
    return literal.empty() ? std::nullopt : std::optional(authority.substr(0, close + 1));
  }
  std::string_view host = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!IsPort(authority.substr(colon + 1))) return std::nullopt;
    host = authority.substr(0, colon);
  }
  if (!IsRegName(host)) return std::nullopt;
  return host;
}

bool IsValidLaunchUrl(std::string_view url) { return !HasControlCharacter(url) && Scheme(url).has_value(); }

bool HasArtifact(std::string_view url, std::string_view sha512, std::int64_t size) {
  return !url.empty() || !sha512.empty() || size != 0;
}

}  // namespace

bool isValidInstallerArtifact(std::string_view url, std::string_view sha512, std::int64_t size) {
  if (HasControlCharacter(url)) return false;
  auto scheme = Scheme(url);
  if (!scheme || !IsLowerCaseHttpScheme(*scheme)) return false;
  auto host = Host(url, *scheme);
  if (!host || host->empty()) return false;
  if (size <= 0) return false;
  auto digest = base::DecodeBase64Strict(sha512);
  return digest && digest->size() == 64;
}

bool isValidManifestApp(const channels::DesktopInstallerApp& entry) {
  if (entry.Platform != "win32") return false;
  // Either architecture is accepted on any machine: the service decides what it offers.
  if (entry.Architecture != "x64" && entry.Architecture != "arm64") return false;
  if (IsBlank(entry.AppId) || IsBlank(entry.AppName)) return false;
  if (IsBlank(entry.AppVersion)) return false;
  if (!IsValidLaunchUrl(entry.LaunchUrl)) return false;
  if (!entry.MsiDownloadUrl.empty() || !entry.MsiSha512.empty() || entry.MsiSize != 0) return false;
  const bool msix = HasArtifact(entry.MsixDownloadUrl, entry.MsixSha512, entry.MsixSize);
  const bool exe = HasArtifact(entry.ExeDownloadUrl, entry.ExeSha512, entry.ExeSize);
  if (msix == exe) return false;
  return msix ? isValidInstallerArtifact(entry.MsixDownloadUrl, entry.MsixSha512, entry.MsixSize)
              : isValidInstallerArtifact(entry.ExeDownloadUrl, entry.ExeSha512, entry.ExeSize);
}

UpgradeDecision evaluateUpgrade(std::string_view appName, std::string_view installedVersion,
                                std::string_view installKind, const channels::DesktopInstallerApp& entry) {
  const std::string ic = base::semver::Canonical("v" + std::string(installedVersion));
  const std::string mc = base::semver::Canonical("v" + entry.AppVersion);

  bool newer;
  if (mc.empty()) {
    newer = false;
    if (!entry.AppVersion.empty())
      base::log::Warn("App {} has unparseable manifest version {}; not offering a version upgrade", appName,
                      base::Quote(entry.AppVersion));
  } else if (ic.empty() && !installedVersion.empty()) {
    newer = true;
    base::log::Warn("App {} has unparseable installed version {}; offering upgrade to {}", appName,
                    base::Quote(installedVersion), mc);
  } else {
    newer = base::semver::Compare(ic, mc) < 0;  // with nothing installed ic is empty and lower
  }

  UpgradeDecision d;
  // Anything but an MSIX installation, or none, is offered the MSIX package.
  d.canUpgrade = installKind != "msix" && !entry.MsixDownloadUrl.empty();
  if (installedVersion.empty() || newer) d.canUpgrade = true;
  // An MSIX installation is never offered a setup program.
  if (installKind == "msix" && entry.MsixDownloadUrl.empty() && !entry.ExeDownloadUrl.empty()) d.canUpgrade = false;
  d.currentVersion = ic.empty() ? std::string(installedVersion) : ic;
  d.nextVersion = mc.empty() ? entry.AppVersion : mc;
  return d;
}

}  // namespace kelvra::ui

#include "platform/windows/winhttp_proxy.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "base/gofmt.h"
#include "platform/utf16.h"

namespace kelvra::platform::winhttp {
namespace {

std::optional<std::string> Env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  if (value.empty()) return std::nullopt;
  auto text = FromWide(value);
  if (!text) return std::nullopt;
  return *text;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An address in network byte order: 4 bytes for IPv4, 16 for IPv6, none when `text` is not one.
std::vector<unsigned char> ParseAddress(const std::string& text, int family) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(family, text.c_str(), bytes.data()) != 1) return {};
  return {bytes.begin(), bytes.begin() + (family == AF_INET ? 4 : 16)};
}

// Whether `addr` lies in the network "ip[/bits]"; no bits means the whole address.
bool InNetwork(const std::vector<unsigned char>& addr, std::string entry, int family) {
  unsigned bits = 0;
  if (std::size_t slash = entry.find('/'); slash != std::string::npos) {
    std::string_view b = std::string_view(entry).substr(slash + 1);
    std::from_chars(b.data(), b.data() + b.size(), bits);
    entry.resize(slash);
  }
  std::vector<unsigned char> net = ParseAddress(entry, family);
  if (net.empty()) return false;
  const unsigned width = static_cast<unsigned>(net.size() * 8);
  if (bits > width) return false;
  if (bits == 0) bits = width;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((addr[i / 8] & mask) != (net[i / 8] & mask)) return false;
  }
  return true;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned v = 0;
    if (s[i] == '%' && i + 2 < s.size() &&
        std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16).ptr == s.data() + i + 3) {
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first proxy variable that applies to `scheme`, if any.
std::optional<std::string> ProxyVariable(std::string_view scheme) {
  if (auto v = Env(scheme == "https" ? L"https_proxy" : L"http_proxy")) return v;
  return Env(L"all_proxy");
}

struct GlobalString {
  wchar_t* p = nullptr;
  ~GlobalString() {
    if (p) GlobalFree(p);
  }
};

}  // namespace

bool NoProxyCovers(std::string_view no_proxy, std::string_view host) {
  if (no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  const std::string host_text(host);
  int family = 0;
  std::vector<unsigned char> addr = ParseAddress(host_text, AF_INET);
  if (!addr.empty()) {
    family = AF_INET;
  } else if (addr = ParseAddress(host_text, AF_INET6); !addr.empty()) {
    family = AF_INET6;
  } else if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  std::size_t i = 0;
  auto blank = [&](std::size_t at) { return at < no_proxy.size() && (no_proxy[at] == ' ' || no_proxy[at] == '\t'); };
  while (i < no_proxy.size()) {
    while (blank(i)) ++i;
    std::size_t start = i;
    while (i < no_proxy.size() && !blank(i) && no_proxy[i] != ',') ++i;
    std::string_view entry = no_proxy.substr(start, i - start);
    if (!entry.empty()) {
      if (family != 0) {
        if (InNetwork(addr, std::string(entry), family)) return true;
      } else {
        if (entry.ends_with('.')) entry.remove_suffix(1);
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.size() == host.size() && EqualFold(entry, host)) return true;
        if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
            EqualFold(entry, host.substr(host.size() - entry.size())))
          return true;
      }
    }
    while (blank(i)) ++i;
    if (i >= no_proxy.size() || no_proxy[i] != ',') break;  // a blank-separated list ends at the blank
    while (i < no_proxy.size() && no_proxy[i] == ',') ++i;
  }
  return false;
}

base::Result<ProxyServer> ParseProxyUrl(std::string_view url) {
  auto invalid = [&](std::string why) {
    return base::Fail(base::New("invalid proxy URL " + base::Quote(url) + ": " + why));
  };
  std::string_view rest = url;
  if (std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    if (!EqualFold(rest.substr(0, sep), "http"))
      return invalid("unsupported proxy scheme " + base::Quote(rest.substr(0, sep)));
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyServer server;
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    std::size_t colon = userinfo.find(':');
    server.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) server.password = PercentDecode(userinfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  std::string_view port;
  if (rest.starts_with('[')) {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return invalid("unclosed bracket");
    server.host = std::string(rest.substr(0, close + 1));
    rest.remove_prefix(close + 1);
    if (rest.starts_with(':')) port = rest.substr(1);
    else if (!rest.empty()) return invalid("text after the address");
  } else {
    std::size_t colon = rest.find(':');
    server.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (server.host.empty() || server.host.find_first_of(" \t\r\n;=") != std::string::npos) return invalid("bad host");
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), server.port);
    if (ec != std::errc() || end != port.data() + port.size() || server.port < 1 || server.port > 65535)
      return invalid("bad port " + base::Quote(port));
  }
  return server;
}

base::Result<ProxyChoice> ProxyFromEnvironment(std::string_view scheme, std::string_view host) {
  if (NoProxyCovers(Env(L"no_proxy").value_or(""), host)) return ProxyChoice{ProxyChoice::Kind::kDirect, {}};
  std::optional<std::string> var = ProxyVariable(scheme);
  if (!var) return ProxyChoice{};
  auto server = ParseProxyUrl(*var);
  if (!server) return base::Fail(server.error());
  return ProxyChoice{ProxyChoice::Kind::kProxy, std::move(*server)};
}

WinHttpProxy SystemProxyFor(HINTERNET resolver, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  GlobalString auto_url{ie.lpszAutoConfigUrl}, fixed{ie.lpszProxy}, fixed_bypass{ie.lpszProxyBypass};
  if (resolver && (ie.fAutoDetect || auto_url.p)) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (auto_url.p) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = auto_url.p;
    }
    if (ie.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;  // a script served by an intranet server that asks for a logon
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(resolver, url.c_str(), &options, &info)) {
      GlobalString proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
      if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy.p) return {};
      return {proxy.p, bypass.p ? bypass.p : L""};
    }
    // No script answered: the fixed settings below still apply.
  }
  if (!fixed.p || !*fixed.p) return {};
  return {fixed.p, fixed_bypass.p ? fixed_bypass.p : L""};
}

}  // namespace kelvra::platform::winhttp

// Which proxy a request goes through. The standard variables come first, read as on the Linux host:
// no_proxy / NO_PROXY, then https_proxy for https or http_proxy for http, then all_proxy (names are
// case-insensitive on Windows). When none names a proxy, the user's system settings decide (a fixed
// proxy, or automatic detection and configuration scripts).
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::winhttp {

struct ProxyServer {
  std::string host;  // a name, an IPv4 address or a bracketed IPv6 address
  int port = 1080;   // the usual default when the variable names none
  std::string user, password;  // from "http://user:password@host:port", percent-decoded
};

struct ProxyChoice {
  enum class Kind {
    kSystem,  // no variable names a proxy for this request: the system's settings decide
    kDirect,  // NO_PROXY covers the host
    kProxy,   // the variable's proxy
  };
  Kind kind = Kind::kSystem;
  ProxyServer server;
};

// The choice the environment makes for a request to `scheme`://`host` (host without brackets).
// Fails when the variable that applies holds no usable proxy URL.
base::Result<ProxyChoice> ProxyFromEnvironment(std::string_view scheme, std::string_view host);

// Whether a NO_PROXY list covers `host`: "*" alone covers every host; entries are separated by commas
// (a blank ends the list); a name covers itself and its subdomains, ignoring case and a leading or
// trailing dot; an address entry covers that address or, with "/bits", its network.
bool NoProxyCovers(std::string_view no_proxy, std::string_view host);

// "http://user:password@host:port" or "host:port"; only http proxies are supported.
base::Result<ProxyServer> ParseProxyUrl(std::string_view url);

// A proxy in WinHTTP's form: "host:port" entries (or "http=host:port;https=..."), and hosts that bypass it.
struct WinHttpProxy {
  std::wstring proxy;   // empty: direct
  std::wstring bypass;
};

// The user's system proxy for `url`: an automatic configuration (detected, or the script the settings
// name) when the settings ask for one and it answers, else the fixed proxy of the settings, else direct.
// `resolver` is a synchronous WinHTTP session used for the script lookups.
WinHttpProxy SystemProxyFor(HINTERNET resolver, const std::wstring& url);

}  // namespace kelvra::platform::winhttp

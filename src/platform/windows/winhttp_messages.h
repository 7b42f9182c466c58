// What the WinHTTP client sends and reads, apart from how it drives the calls: a URL taken apart for
// one hop, the redirect rules, the head of a response as WinHTTP keeps it, and WinHTTP's failures in
// the shape the callers and the failure classification expect.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/http.h"

namespace kelvra::platform::winhttp {

// Where one hop of a request goes.
struct Target {
  std::string url;
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, as sent on the request line

  bool secure() const { return scheme == "https"; }
  std::string Origin() const;
  std::string Address() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

// The scheme of a URL in lower case, or empty when it has none.
std::string SchemeOf(std::string_view url);

// An absolute http or https URL, taken apart.
base::Result<Target> ParseTarget(const std::string& url);

// `location` resolved against the URL it was received from.
std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location);

// Whether following this redirect re-sends the request's method and body: 301 and 302 turn a POST
// into a GET and 303 turns anything but HEAD into a GET; any other case goes out again as it was.
bool RedirectResendsBody(std::string_view method, int status);
std::string MethodAfterRedirect(const std::string& method, int status);

// The head of the response a request received: its status line and fields, as WinHTTP keeps them.
base::Result<HttpResponseHead> ReadHead(HINTERNET request);

// A failure WinHTTP reported, in the shape the callers and the failure classification expect.
base::Error TransportError(DWORD code, DWORD secure_failure, const std::string& dial_address,
                           bool head_delivered);

}  // namespace kelvra::platform::winhttp

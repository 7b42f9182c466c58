#include "platform/windows/winhttp_messages.h"

#include <shlwapi.h>

#include <cctype>
#include <charconv>

#include "base/gofmt.h"
#include "platform/errors.h"
#include "platform/http_request_checks.h"
#include "platform/utf16.h"
#include "platform/windows/winhttp_error.h"

namespace kelvra::platform::winhttp {
namespace {

using base::Error;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string SecureFailureText(DWORD flags) {
  std::string text;
  auto add = [&](DWORD flag, const char* what) {
    if (!(flags & flag)) return;
    if (!text.empty()) text += ", ";
    text += what;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate signed by unknown authority");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is not valid for this host");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate has expired or is not yet valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate has been revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation could not be checked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error");
  return text.empty() ? "handshake failed" : text;
}

}  // namespace

std::string Target::Origin() const {
  return scheme + "|" + Lower(host) + "|" + std::to_string(port);
}

std::string SchemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  return Lower(scheme);
}

base::Result<Target> ParseTarget(const std::string& url) {
  auto malformed = [&](std::string why) {
    return base::Fail(base::New("parse " + base::Quote(url) + ": " + why));
  };
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return malformed("invalid character in URL");
  const std::string scheme = SchemeOf(url);
  if (scheme.empty()) return malformed("missing protocol scheme");
  if (scheme != "http" && scheme != "https")
    return base::Fail(base::New("unsupported protocol scheme " + base::Quote(url.substr(0, url.find(':')))));

  const std::wstring wide = ToWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return malformed(base::Make<WinHttpError>(GetLastError()).message());
  Target t;
  t.url = url;
  t.scheme = scheme;
  std::wstring_view host(parts.lpszHostName, parts.dwHostNameLength);
  if (host.starts_with(L'[') && host.ends_with(L']')) host = host.substr(1, host.size() - 2);
  auto host_text = FromWide(host);
  if (!host_text || host_text->empty()) return malformed("missing host");
  t.host = std::move(*host_text);
  t.port = parts.nPort;
  t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.object.append(parts.lpszExtraInfo ? std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength)
                                      : L"");
  // A fragment stays with the client.
  if (std::size_t hash = t.object.find(L'#'); hash != std::wstring::npos) t.object.resize(hash);
  if (t.object.empty()) t.object = L"/";
  return t;
}

std::optional<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  const std::wstring b = ToWide(base), rel = ToWide(location);
  std::wstring out(4096, L'\0');
  DWORD size = static_cast<DWORD>(out.size());
  HRESULT hr = UrlCombineW(b.c_str(), rel.c_str(), out.data(), &size, 0);
  if (hr == E_POINTER) {
    out.assign(size + 1, L'\0');
    size = static_cast<DWORD>(out.size());
    hr = UrlCombineW(b.c_str(), rel.c_str(), out.data(), &size, 0);
  }
  if (FAILED(hr)) return std::nullopt;
  out.resize(size);
  auto text = FromWide(out);
  if (!text) return std::nullopt;
  return *text;
}

bool RedirectResendsBody(std::string_view method, int status) {
  if (method == "GET" || method == "HEAD") return false;
  if (status == 303) return false;
  return !(method == "POST" && (status == 301 || status == 302));
}

std::string MethodAfterRedirect(const std::string& method, int status) {
  if (status == 303 && method != "HEAD") return "GET";
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  return method;
}

base::Error TransportError(DWORD code, DWORD secure_failure, const std::string& dial_address,
                           bool head_delivered) {
  Error os = base::Make<WinHttpError>(code);
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return base::Make<NetOpError>("dial", dial_address, os);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return base::Make<NetOpError>("lookup", dial_address.substr(0, dial_address.rfind(':')), os);
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine passes the socket's own time-out through
      return base::Make<TimeoutError>(std::string(head_delivered ? "timeout while reading the response body: "
                                                                 : "timeout awaiting response headers: ") +
                                      os.message());
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return base::Make<NetOpError>("read", dial_address, os);
    // Some WinHTTP versions (Wine's among them) end a refused certificate with the channel error
    // and no failure flags: still a TLS failure, only without its reason.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return base::Wrap("tls: " + SecureFailureText(secure_failure), os);
    default:
      return os;
  }
}

base::Result<HttpResponseHead> ReadHead(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return base::Fail(base::Make<WinHttpError>(GetLastError()));
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                           &size, WINHTTP_NO_HEADER_INDEX))
    return base::Fail(base::Make<WinHttpError>(GetLastError()));
  raw.resize(size / sizeof(wchar_t));
  auto decoded = FromWide(raw);
  if (!decoded) return base::Fail(base::Wrap("malformed response head", decoded.error()));
  const std::string& text = *decoded;

  HttpResponseHead head;
  std::string_view rest = text;
  bool status_line = true;
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (status_line) {
      status_line = false;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), head.status);
      }
      continue;
    }
    if (line.empty()) continue;
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {  // folded continuation
      head.headers.back().second += ' ';
      head.headers.back().second += Trim(line);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  if (head.status < 100 || head.status > 999) return base::Fail(base::New("malformed HTTP status line"));
  head.content_length = http_checks::ParseContentLength(head);
  return head;
}

}  // namespace kelvra::platform::winhttp

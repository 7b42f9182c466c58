// The HTTP client of the Windows host, over WinHTTP in asynchronous mode. Every call is issued from the
// requesting thread and its completion arrives through the request handle's status callback, so the
// requesting thread waits in short slices and can end the exchange at once when the context is
// cancelled, its deadline passes, the whole-exchange limit passes or the peer stalls: it then closes
// the request handle, which abandons whatever call is pending. The state the callbacks touch is shared
// with them and lives until the handle's closing notice, so a late callback never reaches freed memory.
// Redirects are followed here, hop by hop, so each target is checked before anything is sent to it.
// Connections are pooled by the client's WinHTTP session and reused across its requests. A batch
// (FetchAllLimited) runs on the base client's small pool of threads, each exchange as above.
#include <winsock2.h>  // before windows.h, for the proxy rules
#include <windows.h>
#include <winhttp.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/gofmt.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/http_request_checks.h"
#include "platform/utf16.h"
#include "platform/windows/winhttp_error.h"
#include "platform/windows/winhttp_proxy.h"

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using base::Error;
using SteadyClock = std::chrono::steady_clock;

// How often a waiting request looks at its context and its limits.
constexpr auto kPollInterval = 50ms;
// The most body bytes read from WinHTTP at a time and handed to the sink in one chunk.
constexpr DWORD kReadBufferBytes = 512 * 1024;

struct HandleCloser {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

using http_checks::OpName;
using http_checks::ParseContentLength;

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Where one hop of a request goes.
struct Target {
  std::string url;
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, as sent on the request line

  bool secure() const { return scheme == "https"; }
  std::string Origin() const { return scheme + "|" + Lower(host) + "|" + std::to_string(port); }
  std::string Address() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

// The scheme of a URL in lower case, or empty when it has none.
std::string SchemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return {};
  std::string_view scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  return Lower(scheme);
}

// An absolute http or https URL, taken apart.
base::Result<Target> ParseTarget(const std::string& url) {
  auto malformed = [&](std::string why) { return base::Fail(base::New("parse " + base::Quote(url) + ": " + why)); };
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
  t.object.append(parts.lpszExtraInfo ? std::wstring_view(parts.lpszExtraInfo, parts.dwExtraInfoLength) : L"");
  // A fragment stays with the client.
  if (std::size_t hash = t.object.find(L'#'); hash != std::wstring::npos) t.object.resize(hash);
  if (t.object.empty()) t.object = L"/";
  return t;
}

// `location` resolved against the URL it was received from.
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

// Whether following this redirect re-sends the request's method and body: 301 and 302 turn a POST
// into a GET and 303 turns anything but HEAD into a GET; any other case goes out again as it was.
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

// What the status callbacks of one request handle report. WinHTTP's threads may call in after the
// requesting thread has given up, so the callback holds a reference until the handle's closing notice.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool completed = false;     // the call issued last has completed (or failed)
  DWORD completion = 0;       // the WINHTTP_CALLBACK_STATUS_* that ended it
  DWORD bytes = 0;            // bytes available or read
  DWORD error = 0;            // the failure of a REQUEST_ERROR
  DWORD secure_failure = 0;   // why the server's certificate was refused
  std::uint64_t activity = 0;  // notices of bytes moving either way
  std::string body;           // the request body, read by WinHTTP while it sends
  std::vector<char> buffer;   // where body reads land
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  auto* keep = reinterpret_cast<std::shared_ptr<Pending>*>(context);
  if (!keep) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {  // the last notice of this handle
    delete keep;
    return;
  }
  Pending& p = **keep;
  {
    std::lock_guard lk(p.mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        p.completed = true;
        p.completion = status;
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        p.completed = true;
        p.completion = status;
        p.bytes = info ? *static_cast<DWORD*>(info) : 0;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        p.completed = true;
        p.completion = status;
        p.bytes = info_length;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        p.completed = true;
        p.completion = status;
        p.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        p.secure_failure = info ? *static_cast<DWORD*>(info) : 0;
        break;
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        ++p.activity;
        break;
      default:
        return;
    }
  }
  p.cv.notify_all();
}

// A request handle with its callback state. Closing the handle abandons a pending call.
class Request {
 public:
  // Opens a request for `target` on `connect`, with its callback installed.
  static base::Result<std::unique_ptr<Request>> Open(HINTERNET connect, const std::string& method,
                                                                   const Target& target) {
    HINTERNET h = WinHttpOpenRequest(connect, ToWide(method).c_str(), target.object.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure() ? WINHTTP_FLAG_SECURE : 0);
    if (!h) return base::Fail(base::Make<WinHttpError>(GetLastError()));
    auto pending = std::make_shared<Pending>();
    auto* keep = new std::shared_ptr<Pending>(pending);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(keep);
    const DWORD notices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                          WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                          WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
        WinHttpSetStatusCallback(h, &OnStatus, notices, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      Error error = base::Make<WinHttpError>(GetLastError());
      WinHttpCloseHandle(h);  // no callback is installed, so the reference is dropped here
      delete keep;
      return base::Fail(error);
    }
    return std::unique_ptr<Request>(new Request(h, context, std::move(pending)));
  }
  ~Request() { WinHttpCloseHandle(handle_); }  // abandons a pending call
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET get() const { return handle_; }
  // The value the callbacks receive; a send names it again, as WinHTTP takes it from there too.
  DWORD_PTR context() const { return context_; }
  Pending& pending() const { return *pending_; }

 private:
  Request(HINTERNET handle, DWORD_PTR context, std::shared_ptr<Pending> pending)
      : handle_(handle), context_(context), pending_(std::move(pending)) {}

  HINTERNET handle_;
  DWORD_PTR context_;
  std::shared_ptr<Pending> pending_;
};

// Why a wait ended early.
enum class Interrupt { kNone, kContext, kStall, kTimeout };

// What a completed call reported.
struct Completion {
  Interrupt interrupt = Interrupt::kNone;
  DWORD status = 0;
  DWORD bytes = 0;
  DWORD error = 0;
};

// The limits of one exchange across all its hops, and the waits that enforce them.
class Limits {
 public:
  Limits(const base::Context& ctx, std::chrono::milliseconds stall, std::chrono::milliseconds timeout)
      : ctx_(ctx), stall_(stall), timeout_(timeout), last_activity_(SteadyClock::now()) {
    if (timeout.count() > 0) deadline_ = last_activity_ + timeout;
  }

  // Waits for the call issued last on `p`.
  Completion Await(Pending& p) {
    std::unique_lock lk(p.mu);
    for (;;) {
      const auto now = SteadyClock::now();
      if (p.activity != seen_activity_) {
        seen_activity_ = p.activity;
        last_activity_ = now;
      }
      if (p.completed) {
        p.completed = false;
        last_activity_ = now;
        return {Interrupt::kNone, p.completion, p.bytes, p.error};
      }
      if (Error e = ctx_.Err()) {
        ctx_error_ = std::move(e);
        return {Interrupt::kContext};
      }
      if (stall_.count() > 0 && now - last_activity_ >= stall_) return {Interrupt::kStall};
      if (deadline_ && now >= *deadline_) return {Interrupt::kTimeout};
      p.cv.wait_for(lk, kPollInterval);
    }
  }

  // The error for an interrupted wait, before or after the response head.
  Error ErrorFor(Interrupt why, bool head_delivered) const {
    const std::string prefix =
        head_delivered ? "timeout while reading the response body" : "timeout awaiting response headers";
    switch (why) {
      case Interrupt::kContext:
        return ctx_error_;
      case Interrupt::kStall:
        return base::Make<TimeoutError>(prefix + ": no data for " + base::FormatDuration(stall_));
      case Interrupt::kTimeout:
        return base::Make<TimeoutError>(prefix + ": no complete response within " + base::FormatDuration(timeout_));
      case Interrupt::kNone:
        break;
    }
    return {};
  }

 private:
  const base::Context& ctx_;
  std::chrono::milliseconds stall_, timeout_;
  std::optional<SteadyClock::time_point> deadline_;
  SteadyClock::time_point last_activity_;
  std::uint64_t seen_activity_ = 0;
  Error ctx_error_;
};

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

// A failure WinHTTP reported, in the shape the callers and the failure classification expect.
Error TransportError(DWORD code, DWORD secure_failure, const std::string& dial_address, bool head_delivered) {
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

// The head of the response a request received: its status line and fields, as WinHTTP keeps them.
base::Result<HttpResponseHead> ReadHead(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return base::Fail(base::Make<WinHttpError>(GetLastError()));
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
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
  head.content_length = ParseContentLength(head);
  return head;
}

// One hop of an exchange: what is sent, where, and through which proxy.
struct Hop {
  std::string method;
  std::string body;
  Headers headers;
  Target target;
};

// How one hop reaches its server.
struct Route {
  HINTERNET session = nullptr;  // the client's session for the proxy setting
  std::string dial_address;     // the address a failed connection names: the proxy's, when there is one
  std::string proxy_user, proxy_password;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(options) {}
  base::Status Exchange(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) override;

 private:
  base::Result<Route> RouteTo(const Target& target);
  // The session that sends through `proxy` (empty: direct), made on first use. A session holds the
  // proxy setting itself because not every WinHTTP honours one set on a single request.
  base::Result<HINTERNET> SessionFor(const std::wstring& proxy, const std::wstring& bypass);
  HINTERNET Resolver();

  HttpClientOptions options_;
  std::mutex sessions_mu_;
  std::map<std::pair<std::wstring, std::wstring>, Handle> sessions_;  // pooled connections live in these
  std::once_flag resolver_once_;
  Handle resolver_;  // synchronous session for looking up the system's automatic proxy configuration
};

base::Result<HINTERNET> WinHttpClient::SessionFor(const std::wstring& proxy, const std::wstring& bypass) {
  std::lock_guard lk(sessions_mu_);
  Handle& session = sessions_[{proxy, bypass}];
  if (session) return session.get();
  // No user agent of our own.
  session.reset(proxy.empty() ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                              : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                            bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(),
                                            WINHTTP_FLAG_ASYNC));
  if (!session) {
    const DWORD error = GetLastError();
    sessions_.erase({proxy, bypass});
    return base::Fail(base::Wrap("cannot start an HTTP transfer", base::Make<WinHttpError>(error)));
  }
  // Connecting has its own limit. Sending and receiving are bounded by the stall watch here, so
  // WinHTTP's own limits sit beyond it and decide only when a call cannot be interrupted.
  auto ms = [](std::chrono::milliseconds d, std::chrono::milliseconds margin) {
    return d.count() > 0 ? static_cast<int>(std::min<long long>((d + margin).count(), INT_MAX)) : -1;
  };
  WinHttpSetTimeouts(session.get(), 0, ms(options_.connect_timeout, 0ms), ms(options_.stall_timeout, 5s),
                     ms(options_.stall_timeout, 5s));
  return session.get();
}

HINTERNET WinHttpClient::Resolver() {
  std::call_once(resolver_once_, [this] {
    resolver_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  });
  return resolver_.get();
}

base::Result<Route> WinHttpClient::RouteTo(const Target& target) {
  auto choice = winhttp::ProxyFromEnvironment(target.scheme, target.host);
  if (!choice) return base::Fail(choice.error());
  Route route;
  route.dial_address = target.Address();
  std::wstring proxy, bypass;
  switch (choice->kind) {
    case winhttp::ProxyChoice::Kind::kDirect:
      break;
    case winhttp::ProxyChoice::Kind::kProxy: {
      const winhttp::ProxyServer& server = choice->server;
      route.dial_address = server.host + ":" + std::to_string(server.port);
      route.proxy_user = server.user;
      route.proxy_password = server.password;
      proxy = ToWide(route.dial_address);
      break;
    }
    case winhttp::ProxyChoice::Kind::kSystem: {
      winhttp::WinHttpProxy system = winhttp::SystemProxyFor(Resolver(), ToWide(target.url));
      proxy = std::move(system.proxy);
      bypass = std::move(system.bypass);
      break;
    }
  }
  auto session = SessionFor(proxy, bypass);
  if (!session) return base::Fail(session.error());
  route.session = *session;
  return route;
}

base::Status WinHttpClient::Exchange(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) {
  const std::string op = OpName(req.method);
  auto url_error = [&](Error inner) { return base::Fail(base::Make<UrlError>(op, req.url, std::move(inner))); };

  auto first = ParseTarget(req.url);
  if (!first) return url_error(first.error());

  const bool secure_only = first->secure();  // an https request stays on https
  Limits limits(ctx, options_.stall_timeout, req.timeout.count() > 0 ? req.timeout : options_.timeout);
  Hop hop{req.method, req.body, req.headers, std::move(*first)};

  for (int redirects = 0;; ++redirects) {
    const Target& target = hop.target;
    auto route = RouteTo(target);
    if (!route) return url_error(route.error());
    Handle connect(WinHttpConnect(route->session, ToWide(target.host).c_str(), target.port, 0));
    if (!connect) return url_error(base::Make<WinHttpError>(GetLastError()));
    auto request = Request::Open(connect.get(), hop.method, target);
    if (!request) return url_error(request.error());
    HINTERNET h = (*request)->get();
    Pending& pending = (*request)->pending();

    // Cookies are not kept between requests, and redirects are followed below rather than by WinHTTP.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
    if (!route->proxy_user.empty()) {  // for a proxy that asks who we are
      const std::wstring user = ToWide(route->proxy_user), password = ToWide(route->proxy_password);
      WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()), static_cast<DWORD>(user.size()));
      WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                       static_cast<DWORD>(password.size()));
    }
    auto transport_error = [&](DWORD code, bool head_delivered) -> base::Status {
      if (code == ERROR_WINHTTP_CONNECTION_ERROR && head_delivered) return base::Fail(ErrUnexpectedEof);
      return url_error(TransportError(code, pending.secure_failure, route->dial_address, head_delivered));
    };

    std::wstring header_block;
    for (const auto& [name, value] : hop.headers) header_block += ToWide(name + ": " + value + "\r\n");
    if (!header_block.empty() &&
        !WinHttpAddRequestHeaders(h, header_block.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
      return url_error(base::Make<WinHttpError>(GetLastError()));

    // Sending, then the response head.
    if (hop.body.size() > MAXDWORD) return url_error(base::New("request body too large"));
    pending.body = hop.body;
    const DWORD body_size = static_cast<DWORD>(pending.body.size());
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body_size ? pending.body.data() : WINHTTP_NO_REQUEST_DATA, body_size, body_size,
                            (*request)->context()))
      return transport_error(GetLastError(), false);
    for (bool receiving : {false, true}) {
      if (receiving && !WinHttpReceiveResponse(h, nullptr)) return transport_error(GetLastError(), false);
      Completion c = limits.Await(pending);
      if (c.interrupt != Interrupt::kNone) return url_error(limits.ErrorFor(c.interrupt, false));
      if (c.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return transport_error(c.error, false);
    }
    auto head = ReadHead(h);
    if (!head) return url_error(head.error());

    // A redirect: checked, then followed as a new hop.
    const std::string location = head->Header("Location");
    if (options_.max_redirects > 0 && head->status >= 300 && head->status < 400 && head->status != 304 &&
        !location.empty()) {
      if (redirects >= options_.max_redirects)
        return url_error(base::New("stopped after " + std::to_string(options_.max_redirects) + " redirects"));
      const std::string refused = "refused redirect to " + base::Quote(location);
      auto next_url = ResolveLocation(target.url, location);
      if (!next_url) return url_error(base::New(refused + ": not a valid URL"));
      const std::string next_scheme = SchemeOf(*next_url);
      if (secure_only && next_scheme != "https") return url_error(base::New(refused + ": an https request stays on https"));
      if (next_scheme != "http" && next_scheme != "https")
        return url_error(base::New(refused + ": only http and https are allowed"));
      auto next = ParseTarget(*next_url);
      if (!next) return url_error(base::Wrap(refused, next.error()));
      if (RedirectResendsBody(hop.method, head->status) && next->Origin() != target.Origin())
        return url_error(base::New(refused + ": a " + hop.method + " request is not sent again to another origin"));
      // Credentials meant for one host do not travel to another.
      if (!EqualFold(next->host, target.host)) {
        std::erase_if(hop.headers, [](const auto& h) {
          return EqualFold(h.first, "Authorization") || EqualFold(h.first, "Cookie");
        });
      }
      const std::string method = MethodAfterRedirect(hop.method, head->status);
      if (method != hop.method) hop.body.clear();
      hop.method = method;
      hop.target = std::move(*next);
      continue;
    }

    // The final response: its head, then its body as it arrives.
    if (sink.on_head) {
      if (base::Status st = sink.on_head(*head); !st) return st;
    }
    pending.buffer.resize(kReadBufferBytes);
    std::int64_t received = 0;
    for (;;) {
      if (!WinHttpQueryDataAvailable(h, nullptr)) return transport_error(GetLastError(), true);
      Completion available = limits.Await(pending);
      if (available.interrupt != Interrupt::kNone) return url_error(limits.ErrorFor(available.interrupt, true));
      if (available.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return transport_error(available.error, true);
      if (available.bytes == 0) break;
      if (!WinHttpReadData(h, pending.buffer.data(), std::min(available.bytes, kReadBufferBytes), nullptr))
        return transport_error(GetLastError(), true);
      Completion read = limits.Await(pending);
      if (read.interrupt != Interrupt::kNone) return url_error(limits.ErrorFor(read.interrupt, true));
      if (read.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return transport_error(read.error, true);
      if (read.bytes == 0) break;
      received += read.bytes;
      if (sink.on_data) {
        if (base::Status st = sink.on_data(std::string_view(pending.buffer.data(), read.bytes)); !st) return st;
      }
    }
    // A body that ends before its announced length is cut off. A reply to HEAD, a 204 and a 304
    // announce a length without a body.
    const bool bodiless = hop.method == "HEAD" || head->status == 204 || head->status == 304;
    if (!bodiless && head->content_length && received < *head->content_length) return base::Fail(ErrUnexpectedEof);
    return {};
  }
}

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_shared<WinHttpClient>(options);
}

}  // namespace kelvra::platform

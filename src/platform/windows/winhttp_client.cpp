// The HTTP client of the Windows host, over WinHTTP in asynchronous mode. Every call returns at once
// and its completion arrives as a notice from the request handle's status callback. One thread drives
// the exchanges it runs, a single one or a whole batch: it advances each exchange as its notices
// arrive and, between them, ends any exchange whose context was cancelled, whose deadline or
// whole-exchange limit passed or whose peer stalled, by closing its request handle, which abandons
// whatever call is pending. So a batch has all its requests in flight without a thread of its own for
// each. The state the callbacks touch lives until the handle's closing notice, so a late callback
// never reaches freed memory. Redirects are followed here, hop by hop, so each target is checked
// before anything is sent to it. Connections are pooled by the client's WinHTTP session and reused
// across its requests, over HTTP/2 where the server offers it.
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
#include <exception>
#include <new>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// How often the driving thread looks at its exchanges' contexts and limits while notices are few.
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

// What a request handle's status callback tells the thread that drives the exchanges.
struct Notice {
  std::uint64_t transfer = 0;  // the exchange the handle serves
  std::uint32_t hop = 0;       // which of its hops; a notice of an earlier hop is stale
  DWORD status = 0;            // the WINHTTP_CALLBACK_STATUS_* reported
  DWORD value = 0;             // bytes available or read, a REQUEST_ERROR's error, a SECURE_FAILURE's flags
};

// Notices posted by WinHTTP's threads, collected by the driving thread. Every request handle's
// callback state holds a reference, so a callback that comes after the driver has gone still has
// somewhere to post.
class Mailbox {
 public:
  void Post(const Notice& notice) {
    {
      std::lock_guard lk(mu_);
      notices_.push_back(notice);
    }
    cv_.notify_one();
  }

  // Waits up to `wait` for a notice, then moves every waiting one into `out`.
  void Collect(std::chrono::milliseconds wait, std::vector<Notice>& out) {
    out.clear();
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, wait, [this] { return !notices_.empty(); });
    out.swap(notices_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

// What a request handle's callbacks reach: where notices go and the memory WinHTTP reads and writes
// while a call is pending. Lives until the handle's closing notice, so a late callback never reaches
// freed memory.
struct HandleState {
  std::shared_ptr<Mailbox> mailbox;
  std::uint64_t transfer = 0;
  std::uint32_t hop = 0;
  std::string body;          // the request body, read by WinHTTP while it sends
  std::vector<char> buffer;  // where body reads land
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
  auto* state = reinterpret_cast<HandleState*>(context);
  if (!state) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {  // the last notice of this handle
    delete state;
    return;
  }
  Notice notice{.transfer = state->transfer, .hop = state->hop, .status = status, .value = 0};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      notice.value = info ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      notice.value = info_length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      notice.value = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
      break;
    default:
      return;
  }
  try {
    state->mailbox->Post(notice);
  } catch (...) {
    // Out of memory on WinHTTP's thread: the notice is lost and its exchange ends at its stall limit.
  }
}

// A request handle with its callback installed. Closing the handle abandons a pending call.
class Request {
 public:
  static base::Result<std::unique_ptr<Request>> Open(HINTERNET connect, const std::string& method, const Target& target,
                                                     std::shared_ptr<Mailbox> mailbox, std::uint64_t transfer,
                                                     std::uint32_t hop) {
    HINTERNET h = WinHttpOpenRequest(connect, ToWide(method).c_str(), target.object.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target.secure() ? WINHTTP_FLAG_SECURE : 0);
    if (!h) return base::Fail(base::Make<WinHttpError>(GetLastError()));
    std::unique_ptr<HandleState> state;
    try {
      state = std::make_unique<HandleState>();
    } catch (...) {
      WinHttpCloseHandle(h);
      throw;
    }
    state->mailbox = std::move(mailbox);
    state->transfer = transfer;
    state->hop = hop;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
    const DWORD notices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                          WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                          WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context)) ||
        WinHttpSetStatusCallback(h, &OnStatus, notices, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      Error error = base::Make<WinHttpError>(GetLastError());
      WinHttpCloseHandle(h);  // no callback is installed, so the state is freed here
      return base::Fail(error);
    }
    return std::unique_ptr<Request>(new Request(h, context, state.release()));  // freed by the closing notice
  }
  ~Request() { WinHttpCloseHandle(handle_); }  // abandons a pending call; the state goes with the handle
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET get() const { return handle_; }
  // The value the callbacks receive; a send names it again, as WinHTTP takes it from there too.
  DWORD_PTR context() const { return context_; }
  // Valid until the handle is closed.
  HandleState& state() const { return *state_; }

 private:
  Request(HINTERNET handle, DWORD_PTR context, HandleState* state) : handle_(handle), context_(context), state_(state) {}

  HINTERNET handle_;
  DWORD_PTR context_;
  HandleState* state_;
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

 protected:
  base::Status Exchange(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) override;
  void ExchangeBatch(BatchQueue& queue, const BatchOptions& options) override;

 private:
  class Transfer;
  class OneTry;
  class Routes;
  // Runs the queue's tries from this thread, at most `max_live` at once, until none waits or runs.
  void Drive(BatchQueue& queue, std::size_t max_live);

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
  // Many requests to one server share a connection where it speaks HTTP/2. A WinHTTP without the
  // option keeps to HTTP/1.1.
  DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof(protocols));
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

// The routes of one driving thread's exchanges, each looked up once per origin: the system's proxy
// lookup may run a proxy script or a network-wide detection, and the thread serves every exchange.
class WinHttpClient::Routes {
 public:
  explicit Routes(WinHttpClient& client) : client_(client) {}
  base::Result<Route> To(const Target& target) {
    const std::string origin = target.Origin();
    if (auto it = known_.find(origin); it != known_.end()) return it->second;
    auto route = client_.RouteTo(target);
    if (route) known_.emplace(origin, *route);
    return route;
  }

 private:
  WinHttpClient& client_;
  std::map<std::string, Route> known_;
};

// One exchange, advanced by its handle's notices on the driving thread: send, receive the head,
// follow a redirect as a new hop, then read the body in turns of "how much is there" and "read it".
// Every WinHTTP call it makes returns at once; what it asked for arrives later as a notice.
class WinHttpClient::Transfer {
 public:
  Transfer(WinHttpClient& client, Routes& routes, std::shared_ptr<Mailbox> mailbox, std::uint64_t id,
           const base::Context& ctx, const HttpRequest& req, const HttpSink& sink)
      : client_(client),
        routes_(routes),
        mailbox_(std::move(mailbox)),
        id_(id),
        ctx_(ctx),
        sink_(sink),
        op_(OpName(req.method)),
        url_(req.url),
        stall_(client.options_.stall_timeout),
        timeout_(req.timeout.count() > 0 ? req.timeout : client.options_.timeout),
        last_activity_(SteadyClock::now()) {
    if (timeout_.count() > 0) deadline_ = last_activity_ + timeout_;
    auto first = ParseTarget(req.url);
    if (!first) {
      End(UrlFailure(first.error()));
      return;
    }
    secure_only_ = first->secure();  // an https request stays on https
    hop_ = Hop{req.method, req.body, req.headers, std::move(*first)};
    StartHop();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool done() const { return result_.has_value(); }
  base::Status TakeResult() { return std::move(*result_); }

  void OnNotice(const Notice& n) {
    if (done() || n.hop != hop_number_) return;
    last_activity_ = SteadyClock::now();
    switch (n.status) {
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        secure_failure_ = n.value;
        return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        return TransportFailure(n.value);
      default:
        break;
    }
    HINTERNET h = request_->get();
    switch (phase_) {
      case Phase::kSending:
        if (n.status != WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE) return;
        phase_ = Phase::kReceiving;
        if (!WinHttpReceiveResponse(h, nullptr)) TransportFailure(GetLastError());
        return;
      case Phase::kReceiving:
        if (n.status == WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) OnHead();
        return;
      case Phase::kAsking:
        if (n.status != WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE) return;
        if (n.value == 0) return Complete();
        return Read(n.value);
      case Phase::kReading:
        if (n.status != WINHTTP_CALLBACK_STATUS_READ_COMPLETE) return;
        if (n.value == 0) return Complete();
        received_ += n.value;
        if (sink_.on_data) {
          if (base::Status st = sink_.on_data(std::string_view(request_->state().buffer.data(), n.value)); !st)
            return End(std::move(st));
        }
        return AskForData();
    }
  }

  // Ends the exchange when its context has ended, its whole-exchange limit has passed or nothing has
  // moved for the stall limit.
  void CheckLimits(SteadyClock::time_point now) {
    if (done()) return;
    const std::string prefix =
        head_delivered_ ? "timeout while reading the response body" : "timeout awaiting response headers";
    if (Error e = ctx_.Err()) return End(UrlFailure(std::move(e)));
    if (stall_.count() > 0 && now - last_activity_ >= stall_)
      return End(UrlFailure(base::Make<TimeoutError>(prefix + ": no data for " + base::FormatDuration(stall_))));
    if (deadline_ && now >= *deadline_)
      return End(UrlFailure(
          base::Make<TimeoutError>(prefix + ": no complete response within " + base::FormatDuration(timeout_))));
  }

  // Ends the exchange with `status`, closing its handles, which abandons a pending call.
  void End(base::Status status) {
    if (done()) return;
    result_ = std::move(status);
    Close();
  }

 private:
  enum class Phase { kSending, kReceiving, kAsking, kReading };

  base::Status UrlFailure(Error inner) const { return base::Fail(base::Make<UrlError>(op_, url_, std::move(inner))); }

  void TransportFailure(DWORD code) {
    if (code == ERROR_WINHTTP_CONNECTION_ERROR && head_delivered_) return End(base::Fail(ErrUnexpectedEof));
    End(UrlFailure(TransportError(code, secure_failure_, route_.dial_address, head_delivered_)));
  }

  void Close() {
    request_.reset();
    connect_.reset();
  }

  // Opens the current hop's request and sends it.
  void StartHop() {
    Close();
    ++hop_number_;
    secure_failure_ = 0;
    const Target& target = hop_.target;
    auto route = routes_.To(target);
    if (!route) return End(UrlFailure(route.error()));
    route_ = std::move(*route);
    connect_.reset(WinHttpConnect(route_.session, ToWide(target.host).c_str(), target.port, 0));
    if (!connect_) return End(UrlFailure(base::Make<WinHttpError>(GetLastError())));
    auto request = Request::Open(connect_.get(), hop_.method, target, mailbox_, id_, hop_number_);
    if (!request) return End(UrlFailure(request.error()));
    request_ = std::move(*request);
    HINTERNET h = request_->get();

    // Cookies are not kept between requests, and redirects are followed here rather than by WinHTTP.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof(features));
    if (!route_.proxy_user.empty()) {  // for a proxy that asks who we are
      const std::wstring user = ToWide(route_.proxy_user), password = ToWide(route_.proxy_password);
      WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                       static_cast<DWORD>(user.size()));
      WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                       static_cast<DWORD>(password.size()));
    }
    std::wstring header_block;
    for (const auto& [name, value] : hop_.headers) header_block += ToWide(name + ": " + value + "\r\n");
    if (!header_block.empty() &&
        !WinHttpAddRequestHeaders(h, header_block.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
      return End(UrlFailure(base::Make<WinHttpError>(GetLastError())));

    if (hop_.body.size() > MAXDWORD) return End(UrlFailure(base::New("request body too large")));
    std::string& body = request_->state().body;
    body = hop_.body;
    const DWORD body_size = static_cast<DWORD>(body.size());
    phase_ = Phase::kSending;
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body_size ? body.data() : WINHTTP_NO_REQUEST_DATA,
                            body_size, body_size, request_->context()))
      TransportFailure(GetLastError());
  }

  // The head has arrived: a redirect is checked and followed as a new hop, a final response goes to
  // the sink and its body is asked for.
  void OnHead() {
    auto head = ReadHead(request_->get());
    if (!head) return End(UrlFailure(head.error()));
    const Target& target = hop_.target;
    const std::string location = head->Header("Location");
    const int max_redirects = client_.options_.max_redirects;
    if (max_redirects > 0 && head->status >= 300 && head->status < 400 && head->status != 304 && !location.empty()) {
      if (redirects_ >= max_redirects)
        return End(UrlFailure(base::New("stopped after " + std::to_string(max_redirects) + " redirects")));
      const std::string refused = "refused redirect to " + base::Quote(location);
      auto next_url = ResolveLocation(target.url, location);
      if (!next_url) return End(UrlFailure(base::New(refused + ": not a valid URL")));
      const std::string next_scheme = SchemeOf(*next_url);
      if (secure_only_ && next_scheme != "https")
        return End(UrlFailure(base::New(refused + ": an https request stays on https")));
      if (next_scheme != "http" && next_scheme != "https")
        return End(UrlFailure(base::New(refused + ": only http and https are allowed")));
      auto next = ParseTarget(*next_url);
      if (!next) return End(UrlFailure(base::Wrap(refused, next.error())));
      if (RedirectResendsBody(hop_.method, head->status) && next->Origin() != target.Origin())
        return End(UrlFailure(base::New(refused + ": a " + hop_.method + " request is not sent again to another origin")));
      // Credentials meant for one host do not travel to another.
      if (!EqualFold(next->host, target.host)) {
        std::erase_if(hop_.headers, [](const auto& h) {
          return EqualFold(h.first, "Authorization") || EqualFold(h.first, "Cookie");
        });
      }
      const std::string method = MethodAfterRedirect(hop_.method, head->status);
      if (method != hop_.method) hop_.body.clear();
      hop_.method = method;
      hop_.target = std::move(*next);
      ++redirects_;
      return StartHop();
    }

    if (sink_.on_head) {
      if (base::Status st = sink_.on_head(*head); !st) return End(std::move(st));
    }
    head_delivered_ = true;
    // A reply to HEAD, a 204 and a 304 announce a length without a body.
    bodiless_ = hop_.method == "HEAD" || head->status == 204 || head->status == 304;
    content_length_ = head->content_length;
    AskForData();
  }

  void AskForData() {
    phase_ = Phase::kAsking;
    if (!WinHttpQueryDataAvailable(request_->get(), nullptr)) TransportFailure(GetLastError());
  }

  void Read(DWORD available) {
    const DWORD size = std::min(available, kReadBufferBytes);
    std::vector<char>& buffer = request_->state().buffer;
    if (buffer.size() < size) buffer.resize(size);  // no read is pending, so WinHTTP holds no pointer into it
    phase_ = Phase::kReading;
    if (!WinHttpReadData(request_->get(), buffer.data(), size, nullptr)) TransportFailure(GetLastError());
  }

  // The body has ended; one that ends before its announced length is cut off.
  void Complete() {
    if (!bodiless_ && content_length_ && received_ < *content_length_) return End(base::Fail(ErrUnexpectedEof));
    End({});
  }

  WinHttpClient& client_;
  Routes& routes_;
  const std::shared_ptr<Mailbox> mailbox_;
  const std::uint64_t id_;
  const base::Context& ctx_;
  const HttpSink& sink_;
  const std::string op_;
  const std::string url_;  // as the caller sent it, for errors
  const std::chrono::milliseconds stall_, timeout_;
  std::optional<SteadyClock::time_point> deadline_;
  SteadyClock::time_point last_activity_;

  bool secure_only_ = false;
  Hop hop_;
  int redirects_ = 0;
  std::uint32_t hop_number_ = 0;
  Route route_;
  Handle connect_;
  std::unique_ptr<Request> request_;  // declared after the connection: closed before it
  Phase phase_ = Phase::kSending;
  DWORD secure_failure_ = 0;  // why the server's certificate was refused
  bool head_delivered_ = false, bodiless_ = false;
  std::optional<std::int64_t> content_length_;
  std::int64_t received_ = 0;
  std::optional<base::Status> result_;
};

void WinHttpClient::Drive(BatchQueue& queue, std::size_t max_live) {
  auto mailbox = std::make_shared<Mailbox>();
  Routes routes(*this);
  struct Live {
    BatchTry* attempt;
    std::unique_ptr<Transfer> transfer;
  };
  std::unordered_map<std::uint64_t, Live> live;
  std::uint64_t next_id = 0;
  // A failure thrown while advancing an exchange (memory, mostly) ends that exchange alone.
  auto guarded = [](Transfer& t, auto&& step) {
    try {
      step();
    } catch (...) {
      t.End(FailureOf(std::current_exception()));
    }
  };
  auto finish = [&](auto it) {
    BatchTry* attempt = it->second.attempt;
    base::Status status = it->second.transfer->TakeResult();
    live.erase(it);  // its handles closed before the caller hears of it
    queue.Finish(attempt, std::move(status));
  };
  std::vector<Notice> notices;
  std::vector<std::uint64_t> touched;
  auto last_sweep = SteadyClock::now();
  for (;;) {
    while (live.size() < max_live) {
      BatchTry* attempt = queue.Take();
      if (!attempt) break;
      const std::uint64_t id = ++next_id;
      std::unique_ptr<Transfer> transfer;
      try {
        transfer = std::make_unique<Transfer>(*this, routes, mailbox, id, attempt->ctx, *attempt->request, attempt->sink);
      } catch (...) {
        queue.Finish(attempt, FailureOf(std::current_exception()));
        continue;
      }
      if (transfer->done()) {
        queue.Finish(attempt, transfer->TakeResult());
        continue;
      }
      live.emplace(id, Live{attempt, std::move(transfer)});
    }
    if (live.empty()) return;  // nothing waits and nothing runs that could ask for a retry

    mailbox->Collect(kPollInterval, notices);
    touched.clear();
    for (const Notice& n : notices) {
      auto it = live.find(n.transfer);
      if (it == live.end()) continue;  // a late notice of an exchange already ended
      Transfer& t = *it->second.transfer;
      guarded(t, [&] { t.OnNotice(n); });
      if (t.done()) touched.push_back(n.transfer);
    }
    for (std::uint64_t id : touched)
      if (auto it = live.find(id); it != live.end()) finish(it);
    // The limits are looked at every poll interval, not on every notice: a busy download sends many.
    const auto now = SteadyClock::now();
    if (now - last_sweep < kPollInterval && !notices.empty()) continue;
    last_sweep = now;
    for (auto it = live.begin(); it != live.end();) {
      Transfer& t = *it->second.transfer;
      guarded(t, [&] { t.CheckLimits(now); });
      auto next = std::next(it);
      if (t.done()) finish(it);
      it = next;
    }
  }
}

// A batch of one, for a single exchange.
class WinHttpClient::OneTry final : public BatchQueue {
 public:
  OneTry(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) : try_{ctx, &req, sink} {}
  BatchTry* Take() override { return std::exchange(waiting_, nullptr); }
  void Finish(BatchTry*, base::Status status) override { status_ = std::move(status); }
  base::Status TakeStatus() { return std::move(status_); }

 private:
  BatchTry try_;
  BatchTry* waiting_ = &try_;
  base::Status status_;
};

base::Status WinHttpClient::Exchange(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) {
  OneTry one(ctx, req, sink);
  Drive(one, 1);
  return one.TakeStatus();
}

// Each try holds a connection unless the server multiplexes, so the batch's bound on connections
// bounds the tries in flight too.
void WinHttpClient::ExchangeBatch(BatchQueue& queue, const BatchOptions& options) {
  Drive(queue, std::min(options.max_live, options.max_connections));
}

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_shared<WinHttpClient>(options);
}

}  // namespace kelvra::platform

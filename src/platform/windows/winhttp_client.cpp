// The HTTP client of the Windows host, over WinHTTP in asynchronous mode. Every call returns at once
// and its completion arrives as a notice from the request handle's status callback
// (winhttp_notices.h); what is sent and read is in winhttp_messages.h. One thread drives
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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/gofmt.h"
#include "base/strings.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/http_request_checks.h"
#include "platform/utf16.h"
#include "platform/windows/winhttp_error.h"
#include "platform/windows/winhttp_messages.h"
#include "platform/windows/winhttp_notices.h"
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
using winhttp::Mailbox;
using winhttp::Notice;
using winhttp::Request;
using winhttp::Target;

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
    resolver_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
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
    auto first = winhttp::ParseTarget(req.url);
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
          if (base::Status st = sink_.on_data(std::string_view(request_->state().buffer.data(), n.value));
              !st)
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
      return End(
          UrlFailure(base::Make<TimeoutError>(prefix + ": no data for " + base::FormatDuration(stall_))));
    if (deadline_ && now >= *deadline_)
      return End(UrlFailure(base::Make<TimeoutError>(prefix + ": no complete response within " +
                                                     base::FormatDuration(timeout_))));
  }

  // Ends the exchange with `status`, closing its handles, which abandons a pending call.
  void End(base::Status status) {
    if (done()) return;
    result_ = std::move(status);
    Close();
  }

 private:
  enum class Phase { kSending, kReceiving, kAsking, kReading };

  base::Status UrlFailure(Error inner) const {
    return base::Fail(base::Make<UrlError>(op_, url_, std::move(inner)));
  }

  void TransportFailure(DWORD code) {
    if (code == ERROR_WINHTTP_CONNECTION_ERROR && head_delivered_) return End(base::Fail(ErrUnexpectedEof));
    End(UrlFailure(winhttp::TransportError(code, secure_failure_, route_.dial_address, head_delivered_)));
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
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body_size ? body.data() : WINHTTP_NO_REQUEST_DATA, body_size, body_size,
                            request_->context()))
      TransportFailure(GetLastError());
  }

  // The head has arrived: a redirect is checked and followed as a new hop, a final response goes to
  // the sink and its body is asked for.
  void OnHead() {
    auto head = winhttp::ReadHead(request_->get());
    if (!head) return End(UrlFailure(head.error()));
    const Target& target = hop_.target;
    const std::string location = head->Header("Location");
    const int max_redirects = client_.options_.max_redirects;
    if (max_redirects > 0 && head->status >= 300 && head->status < 400 && head->status != 304 &&
        !location.empty()) {
      if (redirects_ >= max_redirects)
        return End(UrlFailure(base::New("stopped after " + std::to_string(max_redirects) + " redirects")));
      const std::string refused = "refused redirect to " + base::Quote(location);
      auto next_url = winhttp::ResolveLocation(target.url, location);
      if (!next_url) return End(UrlFailure(base::New(refused + ": not a valid URL")));
      const std::string next_scheme = winhttp::SchemeOf(*next_url);
      if (secure_only_ && next_scheme != "https")
        return End(UrlFailure(base::New(refused + ": an https request stays on https")));
      if (next_scheme != "http" && next_scheme != "https")
        return End(UrlFailure(base::New(refused + ": only http and https are allowed")));
      auto next = winhttp::ParseTarget(*next_url);
      if (!next) return End(UrlFailure(base::Wrap(refused, next.error())));
      if (winhttp::RedirectResendsBody(hop_.method, head->status) && next->Origin() != target.Origin())
        return End(UrlFailure(
            base::New(refused + ": a " + hop_.method + " request is not sent again to another origin")));
      // Credentials meant for one host do not travel to another.
      if (!base::EqualFoldAscii(next->host, target.host)) {
        std::erase_if(hop_.headers, [](const auto& h) {
          return base::EqualFoldAscii(h.first, "Authorization") || base::EqualFoldAscii(h.first, "Cookie");
        });
      }
      const std::string method = winhttp::MethodAfterRedirect(hop_.method, head->status);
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
    if (!bodiless_ && content_length_ && received_ < *content_length_)
      return End(base::Fail(ErrUnexpectedEof));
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
  auto last_sweep = SteadyClock::now();
  for (;;) {
    while (live.size() < max_live) {
      BatchTry* attempt = queue.Take();
      if (!attempt) break;
      const std::uint64_t id = ++next_id;
      std::unique_ptr<Transfer> transfer;
      try {
        transfer = std::make_unique<Transfer>(*this, routes, mailbox, id, attempt->ctx, *attempt->request,
                                              attempt->sink);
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
    for (const Notice& n : notices) {
      auto it = live.find(n.transfer);
      if (it == live.end()) continue;  // a late notice of an exchange already ended
      Transfer& t = *it->second.transfer;
      guarded(t, [&] { t.OnNotice(n); });
      if (t.done()) finish(it);
    }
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

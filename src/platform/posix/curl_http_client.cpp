// The HTTP client of the Linux host, over libcurl. Each request runs its own easy handle inside a multi
// handle that it has to itself while it runs, so requests on different threads can run at once. Open
// connections live in the multi handles, which the client keeps between requests, so the next
// request to the same origin reuses one; DNS answers and TLS sessions are shared by all requests of
// the client through a curl share object. (Curl does not support one connection pool shared by
// concurrent threads, hence a pool of multi handles rather than a shared connection cache.) The
// transfer is driven here (not by curl_easy_perform) so that a cancelled context, a deadline on the
// context's clock or a stalled peer ends it within one short poll interval.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/gofmt.h"
#include "platform/http.h"
#include "platform/http_request_checks.h"
#include "platform/errors.h"

namespace kelvra::platform {
namespace {

using base::Error;

constexpr int kPollIntervalMs = 50;
// Bytes curl reads from the connection at a time and hands to the sink in one chunk. Curl's 16 KiB
// default costs a receive, a write to the file and a poll for every 16 KiB of a large download.
constexpr long kReceiveBufferBytes = 512L * 1024;
// Idle multi handles kept per client, each with its open connections; more are closed when returned.
constexpr std::size_t kMaxIdleMultis = 8;
constexpr const char* kAllowedProtocols = "http,https";
// An https request is never redirected to plain http.
constexpr const char* kSecureProtocols = "https";

base::Status GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return base::Fail(base::New(curl_easy_strerror(result)));
  return {};
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the requests of one client share: DNS answers and TLS sessions. Curl calls the lock functions
// around every use, from whichever thread runs a request.
class SharedState {
 public:
  SharedState() : share_(curl_share_init()) {
    if (!share_) return;
    bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock) == CURLSHE_OK &&
              curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    for (curl_lock_data d : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      ok = ok && curl_share_setopt(share_, CURLSHOPT_SHARE, d) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
  }
  // Every request holds the client, so no easy handle uses the share any more.
  ~SharedState() {
    if (share_) curl_share_cleanup(share_);
  }
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // Null when curl could not make one: requests then run without sharing.
  CURLSH* get() const { return share_; }

 private:
  static std::mutex& MutexFor(void* user, curl_lock_data data) {
    auto& mutexes = static_cast<SharedState*>(user)->mutexes_;
    return mutexes[static_cast<std::size_t>(data) % mutexes.size()];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) { MutexFor(user, data).lock(); }
  static void Unlock(CURL*, curl_lock_data data, void* user) { MutexFor(user, data).unlock(); }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// The multi handles of one client that no request is using, each holding the connections its last
// requests left open. A multi handle serves one request at a time, on whichever thread takes it.
class MultiPool {
 public:
  MultiPool() = default;
  ~MultiPool() {
    for (CURLM* multi : idle_) curl_multi_cleanup(multi);  // closes their connections
  }
  MultiPool(const MultiPool&) = delete;
  MultiPool& operator=(const MultiPool&) = delete;

  // The most recently returned handle (the likeliest to hold a live connection), or a new one.
  CURLM* Take() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        CURLM* multi = idle_.back();
        idle_.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }
  void Give(CURLM* multi) {
    {
      std::lock_guard lk(mu_);
      if (idle_.size() < kMaxIdleMultis) {
        idle_.push_back(multi);
        return;
      }
    }
    curl_multi_cleanup(multi);
  }

 private:
  std::mutex mu_;
  std::vector<CURLM*> idle_;
};

// The easy handle inside a pooled multi handle; the easy handle is released and the multi handle
// returned (or, after a failure of its own, released) on every path.
class TransferHandles {
 public:
  explicit TransferHandles(MultiPool& pool) : pool_(pool), multi_(pool.Take()), easy_(curl_easy_init()) {}
  ~TransferHandles() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (!multi_) return;
    if (broken_)
      curl_multi_cleanup(multi_);
    else
      pool_.Give(multi_);
  }
  TransferHandles(const TransferHandles&) = delete;
  TransferHandles& operator=(const TransferHandles&) = delete;

  bool ok() const { return multi_ && easy_; }
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }
  base::Status Add() {
    if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK)
      return base::Fail(base::New(std::string("cannot start an HTTP transfer: ") + curl_multi_strerror(mc)));
    added_ = true;
    return {};
  }
  // The multi handle itself failed: it is not kept for another request.
  void MarkBroken() { broken_ = true; }

 private:
  MultiPool& pool_;
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
  bool broken_ = false;
};

using http_checks::OpName;
using http_checks::ParseContentLength;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() && std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

// The first CA bundle named by the environment, for test and corporate set-ups.
const char* CaBundleFromEnvironment() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return nullptr;
}

// What one transfer has seen so far; touched only by the thread that runs it.
struct Transfer {
  const base::Context& ctx;
  const HttpSink& sink;
  CURL* easy;
  std::string_view method;
  bool follow_redirects;
  bool secure_only;              // an https request: redirects stay on https
  HttpResponseHead head;         // the response being received
  bool head_delivered = false;   // the final response's head went to the sink
  std::string redirect_to;       // Location of the last redirect being followed
  Error redirect_error;          // a redirect refused before curl follows it
  Error sink_error;              // a sink callback's own error
  Error ctx_error;               // cancellation or deadline seen during the transfer
};

// The scheme, host and port of a URL, or empty when it cannot be parsed.
std::string Origin(CURLU* url) {
  std::string origin;
  for (auto [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                             std::pair{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return {};
    for (const char* c = value; *c; ++c) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    origin += '|';
    curl_free(value);
  }
  return origin;
}

// Whether following this redirect re-sends the request's method and body. Curl turns a POST into a
// GET for 301, 302 and 303; any other method, and a POST on 307 or 308, goes out again as it was.
bool RedirectResendsBody(std::string_view method, int status) {
  if (method == "GET" || method == "HEAD") return false;
  return !(method == "POST" && (status == 301 || status == 302 || status == 303));
}

// Checks a redirect before curl follows it: the target's scheme, and that a request carrying a body
// goes nowhere but its own origin (the body may hold identifiers and keys meant for that service).
base::Status CheckRedirect(const Transfer& t, const std::string& location) {
  char* current = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return {};
  UrlHandle from(curl_url()), to(curl_url());
  if (!from || !to || curl_url_set(from.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return {};
  if (curl_url_set(to.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(to.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return {};  // curl refuses it as well, with its own message
  const std::string target_origin = Origin(to.get());
  const std::string refused = "refused redirect to " + base::Quote(location);
  if (t.secure_only && !target_origin.starts_with("https|"))
    return base::Fail(base::New(refused + ": an https request stays on https"));
  if (RedirectResendsBody(t.method, t.head.status) && target_origin != Origin(from.get()))
    return base::Fail(
        base::New(refused + ": a " + std::string(t.method) + " request is not sent again to another origin"));
  return {};
}

// One header line of some response: a status line, a field, or the blank line that ends the head.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->head_delivered) return n;  // trailers after a chunked body
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {  // a new response: an interim one, a redirect or the final one
    t->head = HttpResponseHead{};
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view code = line.substr(sp + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t->head.status);
    }
    return n;
  }
  if (line.empty()) {
    const int status = t->head.status;
    if (status >= 100 && status < 200) return n;  // 100 Continue and friends: the real head follows
    if (t->follow_redirects && status >= 300 && status < 400 && !t->head.Header("Location").empty()) {
      t->redirect_to = t->head.Header("Location");  // curl follows it; only the final head counts
      if (base::Status allowed = CheckRedirect(*t, t->redirect_to); !allowed) {
        t->redirect_error = std::move(allowed.error());
        return 0;
      }
      return n;
    }
    t->head.content_length = ParseContentLength(t->head);
    t->head_delivered = true;
    if (t->sink.on_head) {
      if (base::Status st = t->sink.on_head(t->head); !st) {
        t->sink_error = std::move(st.error());
        return 0;
      }
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {  // folded continuation
    std::string& value = t->head.headers.back().second;
    value += ' ';
    value += Trim(line);
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // not a field; curl judges the framing
  t->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  return n;
}

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->head_delivered) return n;  // body of a response that is not the final one
  if (t->sink.on_data) {
    if (base::Status st = t->sink.on_data(std::string_view(data, n)); !st) {
      t->sink_error = std::move(st.error());
      return 0;
    }
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Error e = t->ctx.Err()) {
    t->ctx_error = std::move(e);
    return 1;
  }
  return 0;
}

// Bytes moved so far, either way, headers included; a change means the peer is alive.
struct Activity {
  curl_off_t header = 0, down = 0, up = 0;
  bool operator==(const Activity&) const = default;
};

Activity ActivityOf(CURL* easy) {
  Activity a;
  long header = 0;
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header);
  a.header = header;
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &a.down);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &a.up);
  return a;
}

// The failure of a request, named by its operation and URL as sent.
base::Status UrlFailure(const HttpRequest& req, Error inner) {
  return base::Fail(base::Make<platform::UrlError>(OpName(req.method), req.url, std::move(inner)));
}

// What the transfer needs to know of the request's URL.
struct TargetUrl {
  bool secure = false;  // https
  std::string addr;     // "host:port" as written, for an error before any address is known
};

// The URL: well formed, and http or https only.
base::Result<TargetUrl> ParseTargetUrl(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed) return base::Fail(base::New("out of memory"));
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    return base::Fail(base::New("parse " + base::Quote(url) + ": " + curl_url_strerror(uc)));
  std::string scheme, host, port;
  for (auto [part, out, flags] : {std::tuple{CURLUPART_SCHEME, &scheme, 0u},
                                  std::tuple{CURLUPART_HOST, &host, 0u},
                                  std::tuple{CURLUPART_PORT, &port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, flags) == CURLUE_OK && value) {
      *out = value;
      curl_free(value);
    }
  }
  if (scheme != "http" && scheme != "https")
    return base::Fail(base::New("unsupported protocol scheme " + base::Quote(scheme)));
  return TargetUrl{.secure = scheme == "https", .addr = host + ":" + port};
}

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The request's header lines as curl sends them (their names and values are checked already).
base::Result<HeaderList> RequestHeaderLines(const Headers& headers) {
  HeaderList list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  // "Name;" is curl's way of sending a header with an empty value.
  for (const auto& [name, value] : headers)
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return base::Fail(base::New("out of memory"));
  // No "Expect: 100-continue" round trip, and no form content type the caller did not ask for.
  if (!HasHeader(headers, "Expect") && !add("Expect:")) return base::Fail(base::New("out of memory"));
  if (!HasHeader(headers, "Content-Type") && !add("Content-Type:")) return base::Fail(base::New("out of memory"));
  return list;
}

// Connection, TLS, proxy and time-limit settings of one transfer, and the callbacks that stream the
// response to `t`.
void PrepareHandle(CURL* easy, const HttpRequest& req, const HttpClientOptions& options, CURLSH* share,
                   const curl_slist* header_lines, Transfer& t, char* errbuf) {
  const auto timeout = req.timeout.count() > 0 ? req.timeout : options.timeout;
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, t.secure_only ? kSecureProtocols : kAllowedProtocols);
  if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, t.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  // TLS is always verified, for the server and for an https proxy alike.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (const char* ca = CaBundleFromEnvironment()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, ca);
  }
  // Proxies come from http_proxy, https_proxy, ALL_PROXY and NO_PROXY, which curl reads itself
  // because no proxy option is set here. The proxy's CONNECT reply is not part of the response.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (timeout.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options.connect_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_lines);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

// The method, and the request body curl sends from the caller's own buffer.
void SetMethodAndBody(CURL* easy, const HttpRequest& req) {
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    }
  }
}

// How driving the transfer ended; a cancellation or deadline is kept in the Transfer itself.
struct PerformOutcome {
  CURLcode result = CURLE_OK;  // curl's result, once the transfer finished
  Error multi_error;           // the multi handle itself failed
  bool stalled = false;        // no byte moved for the stall timeout
};

// Drives the added transfer until it finishes, the context ends, the peer stalls or the multi handle
// fails. A cancellation wakes the poll at once; deadlines are noticed at the next poll interval.
PerformOutcome Perform(CURLM* multi, CURL* easy, Transfer& t, std::chrono::milliseconds stall_timeout) {
  std::stop_callback wake(t.ctx.StopToken(), [multi] { curl_multi_wakeup(multi); });
  PerformOutcome out;
  Activity seen;
  auto last_activity = std::chrono::steady_clock::now();
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    int queued = 0;
    bool finished = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        out.result = msg->data.result;
      }
    }
    if (finished) return out;
    if (mc == CURLM_OK && running == 0) mc = CURLM_INTERNAL_ERROR;  // ended without a result
    if (mc != CURLM_OK) {
      out.multi_error = base::New(curl_multi_strerror(mc));
      return out;
    }
    if (Error e = t.ctx.Err()) {
      t.ctx_error = std::move(e);
      return out;
    }
    if (stall_timeout.count() > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (Activity a = ActivityOf(easy); a != seen) {
        seen = a;
        last_activity = now;
      } else if (now - last_activity >= stall_timeout) {
        out.stalled = true;
        return out;
      }
    }
    mc = curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr);
    if (mc != CURLM_OK) {
      out.multi_error = base::New(curl_multi_strerror(mc));
      return out;
    }
  }
}

// The peer's address as "ip:port" once curl connected, else the URL's "host:port".
std::string PeerAddress(CURL* easy, const std::string& url_addr) {
  char* ip = nullptr;
  long ip_port = 0;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip || !*ip ||
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &ip_port) != CURLE_OK || ip_port <= 0)
    return url_addr;
  std::string_view ipv(ip);
  return (ipv.find(':') != std::string_view::npos ? "[" + std::string(ipv) + "]" : std::string(ipv)) + ":" +
         std::to_string(ip_port);
}

// Curl's failure of a finished transfer as the error a caller can inspect: a timeout, a network
// operation with the system's error number, a refused redirect, or curl's own message.
Error CurlFailure(CURL* easy, const Transfer& t, CURLcode result, const char* errbuf, const TargetUrl& target) {
  std::string message = errbuf[0] ? std::string(Trim(errbuf)) : std::string(curl_easy_strerror(result));
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  auto net_error = [&](const char* op) -> Error {
    if (!os_errno) return base::New(message);
    return base::Make<platform::NetOpError>(op, PeerAddress(easy, target.addr),
                                            base::Make<platform::ErrnoError>(static_cast<int>(os_errno)));
  };
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return base::Make<platform::TimeoutError>(
          (t.head_delivered ? "timeout while reading the response body: " : "timeout awaiting response headers: ") +
          message);
    case CURLE_COULDNT_CONNECT:
      return net_error("dial");
    case CURLE_RECV_ERROR:
      return net_error("read");
    case CURLE_SEND_ERROR:
      return net_error("write");
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (t.redirect_to.empty()) return base::New(message);
      return base::New("refused redirect to " + base::Quote(t.redirect_to) +
                       (target.secure ? ": an https request stays on https" : ": only http and https are allowed"));
    default:
      return base::New(message);
  }
}

// The exchange's result from what the transfer saw and how driving it ended. A sink's own error and a
// body cut short come back as they are; every other failure names the request.
base::Status MapResult(const HttpRequest& req, const Transfer& t, const PerformOutcome& outcome, CURL* easy,
                       const char* errbuf, const TargetUrl& target, std::chrono::milliseconds stall_timeout) {
  if (t.sink_error) return base::Fail(t.sink_error);
  if (t.redirect_error) return UrlFailure(req, t.redirect_error);
  if (t.ctx_error) return UrlFailure(req, t.ctx_error);
  if (outcome.multi_error) return UrlFailure(req, outcome.multi_error);
  if (outcome.stalled)
    return UrlFailure(req, base::Make<platform::TimeoutError>(
                               std::string(t.head_delivered ? "timeout while reading the response body"
                                                            : "timeout awaiting response headers") +
                               ": no data for " + base::FormatDuration(stall_timeout)));
  if (outcome.result == CURLE_OK) {
    if (!t.head_delivered) return UrlFailure(req, base::New("the server sent no final response"));
    return {};
  }
  // A reply that ends before its announced length, or mid-chunk, is cut off.
  if (outcome.result == CURLE_PARTIAL_FILE && t.head_delivered) return base::Fail(platform::ErrUnexpectedEof);
  return UrlFailure(req, CurlFailure(easy, t, outcome.result, errbuf, target));
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(options) {}

  base::Status Exchange(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) override;
  void ExchangeBatch(BatchQueue& queue, const BatchOptions& options) override;

 private:
  class BatchLoop;

  HttpClientOptions options_;
  SharedState shared_;  // declared first: the pooled connections go before the share they used
  MultiPool multis_;
};

base::Status CurlHttpClient::Exchange(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) {
  auto target = ParseTargetUrl(req.url);
  if (!target) return UrlFailure(req, target.error());
  auto header_lines = RequestHeaderLines(req.headers);
  if (!header_lines) return UrlFailure(req, header_lines.error());

  if (base::Status init = GlobalInit(); !init) return UrlFailure(req, init.error());
  TransferHandles handles(multis_);
  if (!handles.ok()) return UrlFailure(req, base::New("cannot start an HTTP transfer"));
  CURL* easy = handles.easy();
  Transfer t{ctx, sink, easy, req.method, options_.max_redirects > 0, target->secure};
  char errbuf[CURL_ERROR_SIZE] = {};
  PrepareHandle(easy, req, options_, shared_.get(), header_lines->get(), t, errbuf);
  SetMethodAndBody(easy, req);

  if (base::Status added = handles.Add(); !added) return UrlFailure(req, added.error());
  const PerformOutcome outcome = Perform(handles.multi(), easy, t, options_.stall_timeout);
  if (outcome.multi_error) handles.MarkBroken();
  return MapResult(req, t, outcome, easy, errbuf, *target, options_.stall_timeout);
}

// The tries of one batch, all driven by one multi handle on the calling thread. Transfers to one
// origin share connections: HTTP/2 streams on one connection where an https server offers it,
// kept-alive HTTP/1.1 connections otherwise. The multi handle and its connections are the batch's own and are closed
// when it ends; DNS answers and TLS sessions come from the client's share as for single requests.
class CurlHttpClient::BatchLoop {
 public:
  BatchLoop(CurlHttpClient& client, BatchQueue& queue, std::size_t max_connections)
      : client_(client), queue_(queue), max_connections_(max_connections) {}
  BatchLoop(const BatchLoop&) = delete;
  BatchLoop& operator=(const BatchLoop&) = delete;
  // Run hands every try back before it returns; this releases what an exception left behind.
  ~BatchLoop() {
    for (Live& entry : live_) {
      entry.wake.reset();
      curl_multi_remove_handle(multi_, entry.easy);
      curl_easy_cleanup(entry.easy);
    }
    if (multi_) curl_multi_cleanup(multi_);
  }

  void Run(std::size_t max_live) {
    for (;;) {
      while (live_.size() < max_live) {
        BatchTry* attempt = queue_.Take();
        if (!attempt) break;
        if (base::Status started = Start(attempt); !started) queue_.Finish(attempt, std::move(started));
      }
      if (live_.empty()) return;
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        const CURLcode result = msg->data.result;
        void* entry = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &entry);
        End(static_cast<Live*>(entry)->self, {.result = result});
      }
      if (mc == CURLM_OK) mc = Watch();
      if (mc != CURLM_OK) Restart(mc);
    }
  }

 private:
  // One transfer in flight and what it has seen.
  struct Live {
    Live(BatchTry* a, CURL* e, TargetUrl tu, HeaderList lines, bool secure_only, int max_redirects)
        : attempt(a), easy(e), target(std::move(tu)), header_lines(std::move(lines)),
          t{a->ctx, a->sink, e, a->request->method, max_redirects > 0, secure_only},
          last_activity(std::chrono::steady_clock::now()) {}
    BatchTry* attempt;
    CURL* easy;  // owned: cleaned up when the transfer ends
    TargetUrl target;
    HeaderList header_lines;
    Transfer t;
    char errbuf[CURL_ERROR_SIZE] = {};
    Activity seen;
    std::chrono::steady_clock::time_point last_activity;
    // A cancelled try wakes the poll at once rather than at its next interval.
    std::optional<std::stop_callback<std::function<void()>>> wake;
    std::list<Live>::iterator self;
  };

  // The multi handle, made on first use (and again after one failed).
  CURLM* Multi() {
    if (!multi_ && (multi_ = curl_multi_init())) {
      curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
      curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_connections_));
      // Every live try may ride one connection when the server allows as many streams.
      curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
    }
    return multi_;
  }

  base::Status Start(BatchTry* attempt) {
    const HttpRequest& req = *attempt->request;
    try {
      auto target = ParseTargetUrl(req.url);
      if (!target) return UrlFailure(req, target.error());
      auto header_lines = RequestHeaderLines(req.headers);
      if (!header_lines) return UrlFailure(req, header_lines.error());
      if (base::Status init = GlobalInit(); !init) return UrlFailure(req, init.error());
      CURLM* multi = Multi();
      CURL* easy = multi ? curl_easy_init() : nullptr;
      if (!easy) return UrlFailure(req, base::New("cannot start an HTTP transfer"));
      const bool secure_only = target->secure;
      Live* entry = nullptr;
      try {
        entry = &live_.emplace_back(attempt, easy, std::move(*target), std::move(*header_lines), secure_only,
                                    client_.options_.max_redirects);
      } catch (...) {
        curl_easy_cleanup(easy);
        throw;
      }
      entry->self = std::prev(live_.end());
      PrepareHandle(easy, req, client_.options_, client_.shared_.get(), entry->header_lines.get(), entry->t,
                    entry->errbuf);
      SetMethodAndBody(easy, req);
      curl_easy_setopt(easy, CURLOPT_PRIVATE, entry);
      // Over TLS the handshake tells whether the server multiplexes; until then a transfer waits for
      // the connection being opened rather than opening its own. Plain http is never multiplexed
      // here, and waiting there would hold each transfer until the previous reply.
      if (secure_only) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
      // Thousands of small replies: curl's own 16 KiB receive buffer rather than the large one that
      // single downloads use, since every live try holds one.
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
      if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
        curl_easy_cleanup(easy);
        live_.erase(entry->self);
        return UrlFailure(req, base::New(std::string("cannot start an HTTP transfer: ") + curl_multi_strerror(mc)));
      }
      entry->wake.emplace(attempt->ctx.StopToken(), std::function<void()>([this, multi] {
                            cancelled_.store(true);
                            curl_multi_wakeup(multi);
                          }));
      return {};
    } catch (const std::bad_alloc&) {
      return UrlFailure(req, base::New("out of memory"));
    }
  }

  // Ends the transfers whose context ended or whose peer stalled, then waits for the next event, a
  // wake-up or the poll interval. The live transfers are looked over once per interval, or at once
  // after a cancellation, not on every event: deadlines on the context's clock are noticed at the
  // interval.
  CURLMcode Watch() {
    const auto stall_timeout = client_.options_.stall_timeout;
    const auto now = std::chrono::steady_clock::now();
    const bool due = now - last_sweep_ >= std::chrono::milliseconds(kPollIntervalMs);
    if (!cancelled_.exchange(false) && !due) return curl_multi_poll(multi_, nullptr, 0, kPollIntervalMs, nullptr);
    last_sweep_ = now;
    for (auto it = live_.begin(); it != live_.end();) {
      auto next = std::next(it);
      if (Error e = it->t.ctx.Err()) {
        it->t.ctx_error = std::move(e);
        End(it, {});
      } else if (stall_timeout.count() > 0) {
        if (Activity a = ActivityOf(it->easy); a != it->seen) {
          it->seen = a;
          it->last_activity = now;
        } else if (now - it->last_activity >= stall_timeout) {
          End(it, {.stalled = true});
        }
      }
      it = next;
    }
    if (live_.empty()) return CURLM_OK;
    return curl_multi_poll(multi_, nullptr, 0, kPollIntervalMs, nullptr);
  }

  // The multi handle failed: its transfers fail with its error, and the next ones get a new one.
  void Restart(CURLMcode mc) {
    const Error failure = base::New(curl_multi_strerror(mc));
    while (!live_.empty()) End(live_.begin(), {.multi_error = failure});
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

  // Releases the transfer and hands its try back with the exchange's result.
  void End(std::list<Live>::iterator it, const PerformOutcome& outcome) {
    BatchTry* attempt = it->attempt;
    it->wake.reset();
    base::Status status = MapResult(*attempt->request, it->t, outcome, it->easy, it->errbuf, it->target,
                                    client_.options_.stall_timeout);
    curl_multi_remove_handle(multi_, it->easy);
    curl_easy_cleanup(it->easy);
    live_.erase(it);
    queue_.Finish(attempt, std::move(status));
  }

  CurlHttpClient& client_;
  BatchQueue& queue_;
  const std::size_t max_connections_;
  CURLM* multi_ = nullptr;
  std::atomic<bool> cancelled_{false};  // a live try's context was cancelled since the last sweep
  std::chrono::steady_clock::time_point last_sweep_{};
  std::list<Live> live_;
};

void CurlHttpClient::ExchangeBatch(BatchQueue& queue, const BatchOptions& options) {
  BatchLoop loop(*this, queue, options.max_connections);
  loop.Run(options.max_live);
}

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options) {
  return std::make_shared<CurlHttpClient>(options);
}

}  // namespace kelvra::platform

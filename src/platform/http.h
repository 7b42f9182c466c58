// The HTTP client seam: GET/POST with a streamed response body, cancellation through the Context,
// proxies from the environment, TLS verification always on. Redirects go only to http and https, an
// https request stays on https, and a request whose body a redirect would re-send never leaves its
// origin. One client reuses connections, DNS answers and TLS sessions across its requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/errors.h"

namespace kelvra::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Limit for the whole exchange, body included; zero means none beyond the context's deadline.
  std::chrono::milliseconds timeout{0};
};

struct HttpResponseHead {
  int status = 0;
  Headers headers;                             // names as received
  std::optional<std::int64_t> content_length;  // when announced
  std::string Header(std::string_view name) const;  // first match ignoring case, or empty
};

// Receives a response as it arrives. A failure from either callback ends the transfer with that error.
struct HttpSink {
  std::function<base::Status(const HttpResponseHead&)> on_head;
  std::function<base::Status(std::string_view chunk)> on_data;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

// How much of a reply body is read, and which statuses keep theirs.
struct BodyLimit {
  // Reading stops after this many body bytes, kept or not.
  std::size_t max_bytes = 64u << 20;
  // Statuses whose body is kept; other bodies are read and dropped. Null: every status.
  std::function<bool(int status)> keep;
};

// A reply whose head arrived, with its body read up to a limit.
struct LimitedResponse {
  HttpResponseHead head;
  std::string body;  // the kept part of the body
  bool cut = false;  // the body went on past the limit; reading stopped there
  // How reading the body ended: a transfer that broke after the head (cut off, stalled, cancelled)
  // fails here, with the bytes that came before it kept above.
  base::Status read;
};

// How a batch of limited fetches runs.
struct BatchOptions {
  // Each try's own limit, on the context's clock, counted from the moment the client takes it up
  // (zero: none beyond the context's deadline). A request still waiting for its turn has not started.
  std::chrono::milliseconds try_timeout{0};
  // Tries in flight at once; the rest wait their turn. Each costs the client a transfer's state and
  // receive buffer, so this bounds the batch's memory, not its reach: a multiplexing server takes
  // them all on a few connections.
  std::size_t max_live = 1024;
  // Connections (file descriptors) the batch opens at once; tries beyond them wait inside the client
  // for one to be free, which a server without multiplexing makes them do.
  std::size_t max_connections = 256;
};

// Told of each ended try of a batch: the index of its request and what FetchLimited would have
// returned for it. Returning true runs that request once more, in the same batch, ahead of the
// requests that have not started yet (unless the batch's context has ended). Calls never overlap.
using BatchDone = std::function<bool(std::size_t index, base::Result<LimitedResponse> result)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Runs the exchange. The URL goes out as a browser sends it (base::EncodeUriForRequest): a space,
  // a non-ASCII character or another character the URI grammar has no place for is percent-encoded.
  // Failures are UrlError ("Post \"url\": ...", with the URL as sent) wrapping a timeout (the time limit
  // or a stall, before or after the head), ErrCanceled, ErrDeadlineExceeded, a refused redirect or a
  // transport error; a body that ends before its announced length is ErrUnexpectedEof, and a sink's
  // own failure comes back as it is. Any status is a successful exchange.
  base::Status Stream(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink);

  // Runs the exchange and collects the body (at most `max_body` bytes, else an error).
  base::Result<HttpResponse> Fetch(const base::Context& ctx, const HttpRequest& req,
                                                 std::size_t max_body = 64u << 20);

  // Runs the exchange and reads the body within `limit`. Fails only when no response head arrived
  // (the error Stream gives); what happened to the body afterwards is in the result.
  base::Result<LimitedResponse> FetchLimited(const base::Context& ctx, const HttpRequest& req,
                                                           const BodyLimit& limit);

  // FetchLimited for every request at once, without a thread per request: the host's client drives
  // up to `options.max_live` exchanges together and reports each try to `on_done` as it ends, in
  // whatever order they end. Each try is sent, checked and reported as FetchLimited sends, checks and
  // reports it. Once `ctx` ends, the tries in flight end with its error and the requests not yet
  // started are reported failed without being sent. Returns when every try has been reported.
  void FetchAllLimited(const base::Context& ctx, std::span<const HttpRequest> requests, const BodyLimit& limit,
                       const BatchOptions& options, const BatchDone& on_done);

 protected:
  // The host's exchange, as Stream describes it, of a request whose URL is already in the form sent
  // and whose context, method and headers Stream has already checked.
  virtual base::Status Exchange(const base::Context& ctx, const HttpRequest& req,
                                              const HttpSink& sink) = 0;

  // One try of a batch as the host runs it: its context (the try's limit already counting), its
  // request, URL in the form sent and checked as Stream checks it, and where the response goes.
  struct BatchTry {
    base::Context ctx;
    const HttpRequest* request;
    HttpSink sink;
  };
  // The tries of one batch, handed out to the host one at a time and handed back once ended. A try
  // stays valid until it is handed back. Not safe for concurrent calls.
  class BatchQueue {
   public:
    // The next try, its time starting now; null while nothing waits (a try handed back may add one).
    virtual BatchTry* Take() = 0;
    // The try ended with `status`, as Exchange would have returned it.
    virtual void Finish(BatchTry* attempt, base::Status status) = 0;

   protected:
    ~BatchQueue() = default;
  };
  // Runs the queue's tries, at most `options.max_live` at once, until none waits or runs: every host's
  // client drives them all from the calling thread through its own event loop, without a thread per try.
  virtual void ExchangeBatch(BatchQueue& queue, const BatchOptions& options) = 0;

  // An exception thrown while running one exchange (out of memory, mostly), as that exchange's failure.
  static base::Status FailureOf(std::exception_ptr caught);

 private:
  class BatchRun;
};

// Makes the client a subsystem uses; the program's entry point decides which.
using HttpClientFactory = std::function<std::shared_ptr<HttpClient>()>;

// Reply text as it may travel in an error message, log line or telemetry event: at most
// kMaxBodyExcerpt bytes, cut at a UTF-8 boundary and then marked "… (N bytes)" with the whole size
// (or "… (more than N bytes)" when the body was itself `cut` at N bytes).
inline constexpr std::size_t kMaxBodyExcerpt = 1024;
std::string BodyExcerpt(std::string_view body, bool cut = false);

struct HttpClientOptions {
  // Per-client limit for the whole exchange (zero: none). A request's own timeout overrides it.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A transfer during which no byte moves for this long, either way, fails as a timeout (zero: never).
  // It bounds downloads, which have no whole-exchange limit, without a floor on throughput: a
  // transfer that trickles a byte now and then keeps going. 30 s, like the receive timeout of the
  // Windows host's client, rides out a run of TCP retransmissions on a poor link.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  int max_redirects = 10;
};

// The client of this host (libcurl on Linux, WinHTTP on Windows). Safe to use from several threads at
// once; its pooled connections are closed when the last reference goes.
[[nodiscard]] std::shared_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options = {});

}  // namespace kelvra::platform

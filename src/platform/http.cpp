#include "platform/http.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <list>
#include <new>
#include <vector>

#include "base/gofmt.h"
#include "base/strings.h"
#include "base/uri.h"
#include "base/utf8.h"
#include "platform/http_request_checks.h"

namespace kelvra::platform {
namespace {

// Ends a transfer whose body reached its limit; never leaves FetchLimited.
const base::Error ErrBodyLimitReached = base::Sentinel("body limit reached");

// What every client refuses before it opens a connection: a context already ended, a method that is
// not a token, and a header whose name is not a token or whose value could smuggle in lines of its own.
// Errors name the URL as it would have been sent.
base::Status CheckRequest(const base::Context& ctx, const HttpRequest& req, const std::string& url) {
  auto url_error = [&](base::Error inner) {
    return base::Fail(base::Make<UrlError>(http_checks::OpName(req.method), url, std::move(inner)));
  };
  if (base::Error e = ctx.Err()) return url_error(e);
  if (!http_checks::IsToken(req.method)) return url_error(base::New("invalid method " + base::Quote(req.method)));
  for (const auto& [name, value] : req.headers) {
    if (!http_checks::IsToken(name)) return url_error(base::New("invalid header field name " + base::Quote(name)));
    if (!http_checks::IsHeaderValue(value))
      return url_error(base::New("invalid header field value for " + base::Quote(name)));
  }
  return {};
}

// Collects one reply within a body limit, as FetchLimited returns it.
class LimitedReader {
 public:
  explicit LimitedReader(const BodyLimit& limit) : limit_(limit) {}
  LimitedReader(const LimitedReader&) = delete;
  LimitedReader& operator=(const LimitedReader&) = delete;

  // The sink that feeds this reader; it must not outlive it.
  HttpSink Sink() {
    HttpSink sink;
    sink.on_head = [this](const HttpResponseHead& head) -> base::Status {
      got_head_ = true;
      response_.head = head;
      keep_ = !limit_.keep || limit_.keep(head.status);
      if (keep_ && head.content_length)
        response_.body.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(*head.content_length), limit_.max_bytes)));
      return {};
    };
    sink.on_data = [this](std::string_view chunk) -> base::Status {
      const std::size_t room = limit_.max_bytes - received_;
      const bool over = chunk.size() > room;
      if (over) chunk = chunk.substr(0, room);
      received_ += chunk.size();
      if (keep_) response_.body.append(chunk);
      if (over) return base::Fail(ErrBodyLimitReached);
      return {};
    };
    return sink;
  }

  // The reply, given how streaming it ended.
  base::Result<LimitedResponse> Result(base::Status streamed) {
    if (!got_head_) return base::Fail(streamed ? base::New("no response") : streamed.error());
    if (!streamed && streamed.error() == ErrBodyLimitReached)
      response_.cut = true;
    else
      response_.read = std::move(streamed);
    return std::move(response_);
  }

 private:
  const BodyLimit& limit_;
  LimitedResponse response_;
  bool got_head_ = false, keep_ = false;
  std::size_t received_ = 0;
};

}  // namespace

// The requests of one FetchAllLimited call: those waiting (retries first), and the tries the host
// runs. Tries are made when the host takes them, so a waiting request costs only its index.
class HttpClient::BatchRun final : public HttpClient::BatchQueue {
 public:
  BatchRun(const base::Context& ctx, std::span<const HttpRequest> requests, const BodyLimit& limit,
           const BatchOptions& options, const BatchDone& on_done)
      : ctx_(ctx), requests_(requests), limit_(limit), options_(options), on_done_(on_done) {}

  HttpClient::BatchTry* Take() override {
    for (;;) {
      if (waiting_.empty() && next_ == requests_.size()) return nullptr;
      std::size_t index;
      if (!waiting_.empty()) {
        index = waiting_.front();
        waiting_.pop_front();
      } else {
        index = next_++;
      }
      try {
        if (HttpClient::BatchTry* attempt = Start(index)) return attempt;
      } catch (...) {
        Report(index, base::Fail(FailureOf(std::current_exception()).error()));
      }
    }
  }

  void Finish(HttpClient::BatchTry* done, base::Status status) override {
    auto* attempt = static_cast<Attempt*>(done);
    const std::size_t index = attempt->index;
    base::Result<LimitedResponse> result = attempt->reader.Result(std::move(status));
    live_.erase(attempt->self);
    Report(index, std::move(result));
  }

 private:
  struct Attempt : HttpClient::BatchTry {
    Attempt(std::size_t i, base::Context c, const BodyLimit& limit)
        : BatchTry{std::move(c), nullptr, {}}, index(i), reader(limit) {}
    std::size_t index;
    LimitedReader reader;
    std::optional<HttpRequest> sent;  // the request with its URL as sent, when that differs
    std::list<Attempt>::iterator self;
  };

  // The try of request `index`, or null when the request fails its checks (reported here): checked
  // when its turn comes, so that requests still waiting when the context ends are never sent.
  HttpClient::BatchTry* Start(std::size_t index) {
    const HttpRequest& req = requests_[index];
    std::string url = base::EncodeUriForRequest(req.url);
    if (base::Status checked = CheckRequest(ctx_, req, url); !checked) {
      Report(index, base::Fail(checked.error()));
      return nullptr;
    }
    // The try's deadline needs no cancelling: the context goes with the try.
    base::Context tryCtx = options_.try_timeout.count() > 0 ? ctx_.WithTimeout(options_.try_timeout).first : ctx_;
    Attempt& attempt = live_.emplace_back(index, std::move(tryCtx), limit_);
    attempt.self = std::prev(live_.end());
    try {
      if (url != req.url) {
        attempt.sent = req;  // copied only when the URL changes: the body may be large
        attempt.sent->url = std::move(url);
      }
      attempt.request = attempt.sent ? &*attempt.sent : &req;
      attempt.sink = attempt.reader.Sink();
    } catch (...) {
      live_.pop_back();
      throw;
    }
    return &attempt;
  }

  // Once the context has ended no request runs again, whatever the caller asks: it would only fail
  // its checks again.
  void Report(std::size_t index, base::Result<LimitedResponse> result) {
    if (on_done_(index, std::move(result)) && !ctx_.Done()) waiting_.push_front(index);
  }

  const base::Context& ctx_;
  const std::span<const HttpRequest> requests_;
  const BodyLimit& limit_;
  const BatchOptions& options_;
  const BatchDone& on_done_;
  std::size_t next_ = 0;             // the first request never taken
  std::deque<std::size_t> waiting_;  // requests to try again
  std::list<Attempt> live_;          // stable addresses while the host holds them
};

base::Status HttpClient::FailureOf(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::bad_alloc&) {
    return base::Fail(base::New("out of memory"));
  } catch (const std::exception& e) {
    return base::Fail(base::New(e.what()));
  } catch (...) {
    return base::Fail(base::New("unknown failure"));
  }
}

std::string HttpResponseHead::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (base::EqualFoldAscii(key, name)) return value;
  return {};
}

base::Status HttpClient::Stream(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) {
  std::string url = base::EncodeUriForRequest(req.url);
  if (base::Status checked = CheckRequest(ctx, req, url); !checked) return checked;
  if (url == req.url) return Exchange(ctx, req, sink);
  HttpRequest sent = req;  // copied only when the URL changes: the body may be large
  sent.url = std::move(url);
  return Exchange(ctx, sent, sink);
}

base::Result<LimitedResponse> HttpClient::FetchLimited(const base::Context& ctx, const HttpRequest& req,
                                                       const BodyLimit& limit) {
  LimitedReader reader(limit);
  base::Status st = Stream(ctx, req, reader.Sink());
  return reader.Result(std::move(st));
}

void HttpClient::FetchAllLimited(const base::Context& ctx, std::span<const HttpRequest> requests,
                                 const BodyLimit& limit, const BatchOptions& options, const BatchDone& on_done) {
  BatchRun run(ctx, requests, limit, options, on_done);
  BatchOptions bounded = options;
  bounded.max_live = std::max<std::size_t>(options.max_live, 1);
  bounded.max_connections = std::max<std::size_t>(options.max_connections, 1);
  ExchangeBatch(run, bounded);
}

base::Result<HttpResponse> HttpClient::Fetch(const base::Context& ctx, const HttpRequest& req, std::size_t max_body) {
  auto limited = FetchLimited(ctx, req, BodyLimit{.max_bytes = max_body});
  if (!limited) return base::Fail(limited.error());
  if (limited->cut) return base::Fail(base::New("response body too large"));
  if (!limited->read) return base::Fail(limited->read.error());
  return HttpResponse{std::move(limited->head), std::move(limited->body)};
}

std::string BodyExcerpt(std::string_view body, bool cut) { return base::utf8::Excerpt(body, kMaxBodyExcerpt, cut); }

}  // namespace kelvra::platform

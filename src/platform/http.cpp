#include "platform/http.h"

#include <algorithm>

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

}  // namespace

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
  LimitedResponse response;
  bool got_head = false, keep = false;
  std::size_t received = 0;
  HttpSink sink;
  sink.on_head = [&](const HttpResponseHead& head) -> base::Status {
    got_head = true;
    response.head = head;
    keep = !limit.keep || limit.keep(head.status);
    if (keep && head.content_length)
      response.body.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(*head.content_length), limit.max_bytes)));
    return {};
  };
  sink.on_data = [&](std::string_view chunk) -> base::Status {
    const std::size_t room = limit.max_bytes - received;
    const bool over = chunk.size() > room;
    if (over) chunk = chunk.substr(0, room);
    received += chunk.size();
    if (keep) response.body.append(chunk);
    if (over) return base::Fail(ErrBodyLimitReached);
    return {};
  };
  base::Status st = Stream(ctx, req, sink);
  if (!got_head) return base::Fail(st ? base::New("no response") : st.error());
  if (!st && st.error() == ErrBodyLimitReached)
    response.cut = true;
  else
    response.read = std::move(st);
  return response;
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

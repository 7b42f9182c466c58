// The HTTP client seam: GET/POST with a streamed response body, cancellation through the Context,
// proxies from the environment, redirects only to http and https, TLS verification always on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// Receives a response as it arrives. Returning an error from either callback ends the transfer
// with that error.
struct HttpSink {
  std::function<base::Error(const HttpResponseHead&)> on_head;
  std::function<base::Error(std::string_view chunk)> on_data;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Runs the exchange. Before a response head arrives, failures are UrlError ("Post \"url\": ...")
  // wrapping a timeout, ErrCanceled, ErrDeadlineExceeded or a transport error; a body that ends before
  // its announced length is ErrUnexpectedEof. Any status is a successful exchange.
  virtual base::Status Stream(const base::Context& ctx, const HttpRequest& req, const HttpSink& sink) = 0;

  // Runs the exchange and collects the body (at most `max_body` bytes, else an error).
  base::Result<HttpResponse> Fetch(const base::Context& ctx, const HttpRequest& req,
                                   std::size_t max_body = 64u << 20);
};

struct HttpClientOptions {
  // Per-client limit for the whole exchange (zero: none). A request's own timeout overrides it.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  int max_redirects = 10;
};

// The client of this host (libcurl on Linux, WinHTTP on Windows).
std::shared_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options = {});

}  // namespace kelvra::platform

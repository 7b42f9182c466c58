#include "platform/http.h"

#include "base/strings.h"

namespace kelvra::platform {

std::string HttpResponseHead::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (base::EqualFoldAscii(key, name)) return value;
  return {};
}

base::Result<HttpResponse> HttpClient::Fetch(const base::Context& ctx, const HttpRequest& req,
                                             std::size_t max_body) {
  HttpResponse response;
  HttpSink sink;
  sink.on_head = [&](const HttpResponseHead& head) -> base::Error {
    response.head = head;
    if (head.content_length) {
      // An announced length over the limit fails now rather than after reading up to the limit.
      if (static_cast<std::uint64_t>(*head.content_length) > max_body) return base::New("response body too large");
      response.body.reserve(static_cast<std::size_t>(*head.content_length));
    }
    return {};
  };
  sink.on_data = [&](std::string_view chunk) -> base::Error {
    if (chunk.size() > max_body - response.body.size()) return base::New("response body too large");
    response.body.append(chunk);
    return {};
  };
  if (auto st = Stream(ctx, req, sink); !st) return base::Fail(st.error());
  return response;
}

}  // namespace kelvra::platform

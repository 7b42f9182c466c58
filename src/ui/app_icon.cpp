#include "ui/app_icon.h"

#include <utility>

#include "base/base64.h"
#include "base/log.h"

namespace kelvra::ui {

namespace {

// One try: the body of a 200 reply within the limits, or empty after logging why not.
std::string fetchIconOnce(const base::Context& ctx, platform::HttpClient& client, const std::string& url,
                          const IconFetchLimits& limits) {
  auto [tryCtx, cancel] = ctx.WithTimeout(limits.timeout);
  platform::HttpRequest request{.method = "GET", .url = url};
  auto reply = client.FetchLimited(tryCtx, request,
                                   platform::BodyLimit{.max_bytes = limits.maxBytes,
                                                       .keep = [](int status) { return status == 200; }});
  cancel();
  if (!reply) {
    base::log::Error("Error downloading thumbnail -- error: {}", reply.error().message());
    return {};
  }
  if (reply->head.status != 200) {
    base::log::Error("Error downloading thumbnail -- returned:{}", reply->head.status);
    return {};
  }
  if (reply->cut) {
    base::log::Error("Error reading app thumbnail -- returned:icon larger than {} bytes", limits.maxBytes);
    return {};
  }
  if (!reply->read) {
    base::log::Error("Error reading app thumbnail -- returned:{}", reply->read.error().message());
    return {};
  }
  // An empty body is still a reply; it becomes an empty image like any other body would.
  return std::string(kIconDataURIPrefix) + base::EncodeBase64(reply->body);
}

}  // namespace

std::string fetchIconDataURI(const base::Context& ctx, platform::HttpClient& client, const std::string& url,
                             const IconFetchLimits& limits) {
  if (url.empty()) return {};
  for (int i = 0; i < kIconTries && !ctx.Done(); ++i)
    if (std::string uri = fetchIconOnce(ctx, client, url, limits); !uri.empty()) return uri;
  return {};
}

}  // namespace kelvra::ui

namespace kelvra::ui {

const std::string& DefaultIconDataURI() {
  static const std::string uri = [] {
    const auto files = DefaultIconFiles();
    return std::string(kIconDataURIPrefix) + base::EncodeBase64(files.empty() ? std::string_view() : files.front().Bytes());
  }();
  return uri;
}

}  // namespace kelvra::ui

#include "ui/app_icon.h"

#include <exception>
#include <utility>

#include "base/base64.h"
#include "base/log.h"

namespace kelvra::ui {

namespace {

platform::BodyLimit IconBodyLimit(const IconFetchLimits& limits) {
  return platform::BodyLimit{.max_bytes = limits.maxBytes, .keep = [](int status) { return status == 200; }};
}

// The icon a try brought: the data URI of a 200 reply within the limits, or empty after logging why not.
std::string IconOfReply(const base::Result<platform::LimitedResponse>& reply, const IconFetchLimits& limits) {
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

std::vector<std::string> fetchIconDataURIs(const base::Context& ctx, platform::HttpClient& client,
                                           std::vector<std::string> urls, const IconFetchLimits& limits,
                                           platform::BatchOptions window) {
  std::vector<std::string> icons(urls.size());
  // Only non-empty URLs are asked for; `rowOf` maps a request back to its URL's place.
  std::vector<platform::HttpRequest> requests;
  std::vector<std::size_t> rowOf;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (urls[i].empty()) continue;
    requests.push_back(platform::HttpRequest{.method = "GET", .url = std::move(urls[i])});
    rowOf.push_back(i);
  }
  urls = {};
  std::vector<unsigned char> tries(requests.size(), 0);
  window.try_timeout = limits.timeout;
  client.FetchAllLimited(
      ctx, requests, IconBodyLimit(limits), window,
      [&](std::size_t i, base::Result<platform::LimitedResponse> reply) noexcept {
        // A failure here (memory for the data URI) is that try's failure, never the batch's.
        try {
          if (std::string uri = IconOfReply(reply, limits); !uri.empty()) {
            icons[rowOf[i]] = std::move(uri);
            return false;
          }
        } catch (const std::exception& e) {
          base::log::Error("Error reading app thumbnail -- returned:{}", e.what());
        }
        return ++tries[i] < kIconTries && !ctx.Done();
      });
  return icons;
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

const base::SharedText& SharedDefaultIconDataURI() {
  static const base::SharedText uri(DefaultIconDataURI());
  return uri;
}

}  // namespace kelvra::ui

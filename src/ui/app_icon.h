// An app's icon for its catalogue row: fetched from the manifest's icon URL and turned into a data URI
// the page can show without another request.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/shared_text.h"
#include "platform/http.h"
#include "shell/page_files.h"

namespace kelvra::ui {

// How long one icon request may take and how large an icon body may be. A hostile or broken icon
// server must not hold a catalogue row for long nor fill memory; real icons are a few hundred KiB at
// most and arrive in well under a second, so neither bound ever cuts a real one.
struct IconFetchLimits {
  // Per request, body included, on the context's clock. Three tries make at most 45 s per row.
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // A longer body is a read failure (logged, tried again) rather than an icon.
  std::size_t maxBytes = std::size_t{2} << 20;
};

inline constexpr int kIconTries = 3;
inline constexpr std::string_view kIconDataURIPrefix = "data:image/png;base64,";

// The icon of every URL at once, from the calling thread, without a thread per icon: all requests
// go out together through the client's batch (`window` bounds the tries in flight and the
// connections; a failed try goes back into the same batch, up to three tries per icon). Element i of
// the result is urls[i]'s icon as "data:image/png;base64,..." (whatever the image's real type), or
// empty when the URL is empty (no request), after three failed tries, each failure logged, or once
// `ctx` ends.
std::vector<std::string> fetchIconDataURIs(const base::Context& ctx, platform::HttpClient& client,
                                           std::vector<std::string> urls, const IconFetchLimits& limits = {},
                                           platform::BatchOptions window = {});

// The default app icon (the page's own appicon.png) as a data URI, and the same text shared, for
// rows that show it.
const std::string& DefaultIconDataURI();
const base::SharedText& SharedDefaultIconDataURI();
// The embedded icon file, compiled in from the page's appicon.png.
std::span<const shell::PageFile> DefaultIconFiles();

}  // namespace kelvra::ui

// Fetches a package from the Path given to Add-AppxPackage: an http or https URL (through the
// host's HTTP client, which honours CURL_CA_BUNDLE and SSL_CERT_FILE), a file:// URL or an absolute
// path.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::powershell_emulator {

// A package document is small; anything larger is not one.
inline constexpr std::size_t kMaxPackageBytes = 16u << 20;

// Called as bytes arrive with the fraction received so far (0 to 1) when the size is known.
using FetchProgress = std::function<void(double fraction)>;

// The package's bytes. An HTTP status other than 200, a transport failure, a missing file or more
// than kMaxPackageBytes is an error.
base::Result<std::string> FetchPackage(std::string_view location, const FetchProgress& progress);

}  // namespace kelvra::powershell_emulator

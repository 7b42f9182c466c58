// The installer manifest: which desktop apps this machine can install, in which version and from
// where. One JSON POST describes the machine and the installer; the answer lists the app entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "channels/online.h"
#include "platform/host.h"
#include "platform/http.h"
#include "platform/errors.h"

namespace kelvra::channels {

// The request body; every member is always sent, in this order.
struct GetDesktopInstallerManifestRequest {
  std::string Title;             // "title": always empty
  std::string Platform;          // "platform": "win32"
  std::string Architecture;      // "architecture": "arm64" or "x64"
  std::string OsVersion;         // "osVersion"
  std::string Locale;            // "locale": the interface locale, e.g. "en-US"
  std::string InstallerVersion;  // "installerVersion": the build version as built, e.g. "26.48.3023+msix"

  bool operator==(const GetDesktopInstallerManifestRequest&) const = default;
};

// One app entry of the manifest. Sizes are whole bytes; each SHA-512 is standard base64 with padding.
struct DesktopInstallerApp {
  std::string Platform;
  std::string AppVersion;
  std::string AppIconURL;
  std::string LaunchUrl;
  std::string AppId;
  std::string AppName;
  std::string AppByline;
  std::string Architecture;
  std::string ZipDownloadUrl;
  std::int64_t ZipSize = 0;
  std::string ZipSha512;
  std::string ExeDownloadUrl;
  std::int64_t ExeSize = 0;
  std::string ExeSha512;
  std::string MsiDownloadUrl;
  std::int64_t MsiSize = 0;
  std::string MsiSha512;
  std::string MsixDownloadUrl;
  std::int64_t MsixSize = 0;
  std::string MsixSha512;

  bool operator==(const DesktopInstallerApp&) const = default;
};

struct GetDesktopInstallerManifestResponse {
  std::string Title;  // not used by the installer
  std::string Type;   // only "supported" is accepted
  std::vector<DesktopInstallerApp> Apps;

  bool operator==(const GetDesktopInstallerManifestResponse&) const = default;
};

inline constexpr std::string_view kManifestPath = "/api/v3/getDesktopInstallerManifest";

// A server that accepts the connection and never answers must not hold the installer for ever; the
// limit is generous so that a slow network still gets its answer. Its expiry is a timeout.
inline constexpr std::chrono::milliseconds kManifestDeadline = std::chrono::seconds(60);

// The longest response body read; anything longer is a read failure.
inline constexpr std::size_t kMaxManifestBody = 16u << 20;

struct ManifestClientOptions {
  // Limit for the whole exchange, on the context's clock; zero means none.
  std::chrono::milliseconds deadline = kManifestDeadline;
};

// "https://" + BaseApiUrl + "/api/v3/getDesktopInstallerManifest".
std::string computeManifestURL(const EnvConfigItem& env);

// Describes the machine `host`, the interface locale the program settled on at start (`uiLocale`) and
// the installer, asks the environment's service and returns its answer. `new_client` makes the fresh
// client of each call. On failure only the error is meaningful.
base::Result<GetDesktopInstallerManifestResponse> GetDesktopInstallers(
    const EnvConfigItem& env, const base::Context& ctx, const platform::HttpClientFactory& new_client,
    const platform::HostFacts& host, std::string_view uiLocale, const ManifestClientOptions& options = {});

// The request values: `uiLocale` as given (never negotiated here, so every request of a run sends the
// locale the page shows), then the architecture and OS version of `host`, and the build version.
GetDesktopInstallerManifestRequest manifestRequest(const platform::HostFacts& host, std::string_view uiLocale);

// The HTTP exchange. Errors: "failed to create HTTP request: ...", "HTTP POST request failed: ..." (the
// client's UrlError inside), an HTTPError for a status other than 200 and 201, "failed to read
// response body: ...", "failed to unmarshal response JSON: ..." (a JSON syntax or type error inside)
// and "unknown response type: <type>". The body quoted in an HTTPError is an excerpt of at most about
// 1 KiB. Without a factory, or when it makes no client, nothing is sent: "HTTP POST request failed:
// no HTTP client".
base::Result<GetDesktopInstallerManifestResponse> sendPost(
    const base::Context& ctx, const std::string& url, const GetDesktopInstallerManifestRequest& request,
    const platform::HttpClientFactory& new_client, const ManifestClientOptions& options = {});

// Compact JSON with the six members in order.
std::string EncodeManifestRequest(const GetDesktopInstallerManifestRequest& request);

// Keys match without regard to letter case, unknown keys are ignored, missing or null members stay
// empty; a member of the wrong JSON type fails the whole decode with a JsonTypeError.
base::Result<GetDesktopInstallerManifestResponse> DecodeManifestResponse(std::string_view body);

}  // namespace kelvra::channels

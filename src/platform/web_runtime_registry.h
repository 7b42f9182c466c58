// The installed web runtime (WebView2, Evergreen) as its own installer records it in the registry: which
// version is there and where its engine library lies. The program finds and starts the runtime from
// these records itself, so no loader library is needed or ever looked for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/web_runtime.h"

namespace kelvra::platform {

// The stable runtime's client keys: per machine under the 32-bit view of HKLM\SOFTWARE, per user under
// HKCU. "Clients" holds its version ("pv"), "ClientState" its folder ("EBWebView").
inline constexpr std::string_view kWebRuntimeMachineKey =
    "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebRuntimeUserKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebRuntimeMachineStateKey =
    "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebRuntimeUserStateKey =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The engine library's place inside the runtime's folder, for the architecture this program is built for.
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kWebRuntimeEngine = "EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#elif defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kWebRuntimeEngine = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#else
inline constexpr std::string_view kWebRuntimeEngine = "EBWebView\\x86\\EmbeddedBrowserWebView.dll";
#endif

// Whether a file exists at an absolute path (UTF-8).
using FileCheck = std::function<bool(const std::string& path)>;

struct InstalledWebRuntime {
  std::string version;        // the record's "pv"
  std::string engineLibrary;  // absolute path of the engine library
};

// The usable runtimes, per machine first, then per user. A record counts when its version is set and not
// "0.0.0.0", its folder is an absolute path, and the engine library for this architecture exists there:
// a record can outlive its files, and an x86-only runtime has no x64 engine.
[[nodiscard]] std::vector<InstalledWebRuntime> InstalledWebRuntimes(const Registry& registry,
                                                                    const FileCheck& exists);

// Versions compare as up to four dotted decimal numbers, missing ones counting as 0; a channel name after
// a blank ("121.0.2277.4 beta") is ignored; anything else is an error.
base::Result<int> CompareWebRuntimeVersions(std::string_view a, std::string_view b);

// The runtime queries answered from the records: the version of the first usable runtime, empty when
// there is none.
class RegistryWebRuntime final : public WebRuntimeQuery {
 public:
  RegistryWebRuntime(const Registry& registry, FileCheck exists) : registry_(registry), exists_(std::move(exists)) {}
  base::Result<std::string> AvailableBrowserVersion() const override;
  base::Result<int> CompareBrowserVersions(std::string_view a, std::string_view b) const override {
    return CompareWebRuntimeVersions(a, b);
  }

 private:
  const Registry& registry_;
  FileCheck exists_;
};

}  // namespace kelvra::platform

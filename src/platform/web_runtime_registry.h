// The web runtime's version as its own installer records it in the registry, read the way Microsoft
// documents for installers that check for the runtime without its loader library.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/web_runtime.h"

namespace kelvra::platform {

// The runtime's client key: per machine under the 32-bit view of HKLM\SOFTWARE, per user under HKCU.
inline constexpr std::string_view kWebRuntimeMachineKey =
    "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebRuntimeUserKey =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The version is the "pv" value of the machine's key, else of the user's; a key that is missing, or
// whose value is missing, empty or "0.0.0.0", records no runtime. Versions compare as up to four
// dotted decimal numbers, missing ones counting as 0; anything else is an error.
class RegistryWebRuntime final : public WebRuntimeQuery {
 public:
  explicit RegistryWebRuntime(const Registry& registry) : registry_(registry) {}
  base::Result<std::string> AvailableBrowserVersion() const override;
  base::Result<int> CompareBrowserVersions(std::string_view a, std::string_view b) const override;

 private:
  const Registry& registry_;
};

}  // namespace kelvra::platform

// PowerShell's listing of installed packages: decodeAppxPackages on any text. A decoded listing,
// written back as JSON, decodes to the same packages.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "check.h"
#include "windows_utils/appx_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto packages = kelvra::windows_utils::decodeAppxPackages(kelvra::fuzz::AsText(data, size));
  if (!packages) {
    FUZZ_CHECK(!packages.error().message().empty());
    return 0;
  }
  nlohmann::json listing = nlohmann::json::array();
  for (const auto& p : *packages)
    listing.push_back({{"Name", p.Name}, {"Version", p.Version}, {"InstallLocation", p.InstallLocation}});
  auto again = kelvra::windows_utils::decodeAppxPackages(kelvra::base::ToJson(listing));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *packages);
  return 0;
}

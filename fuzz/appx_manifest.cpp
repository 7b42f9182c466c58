// A package's "AppxManifest.xml": displayNameForPackage with any bytes as that file. The name it
// gives is the text the XML reader finds at Properties/DisplayName, or empty when there is none or the
// file is not well-formed.
#include <string_view>

#include "check.h"
#include "platform/xml.h"
#include "scratch_dir.h"
#include "windows_utils/appx_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kelvra::fuzz::ScratchDir package_dir;
  const std::string_view manifest = kelvra::fuzz::AsText(data, size);
  package_dir.Write("AppxManifest.xml", manifest);

  kelvra::windows_utils::AppxPackage package;
  package.Name = "Kelvra.Desktop";
  package.InstallLocation = package_dir.path().string();
  const std::string name = kelvra::windows_utils::displayNameForPackage(package);

  constexpr std::string_view kPath[] = {"Properties", "DisplayName"};
  auto text = kelvra::platform::XmlElementText(manifest, kPath);
  FUZZ_CHECK(name == (text && *text ? **text : std::string()));
  return 0;
}

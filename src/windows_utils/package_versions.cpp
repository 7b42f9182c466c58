#include "windows_utils/package_versions.h"

namespace kelvra::windows_utils {

std::string threeComponentVersion(std::string_view version) {
  std::size_t end = 0;
  for (int part = 0; part < 3; ++part) {
    end = version.find('.', end);
    if (end == std::string_view::npos) return std::string(version);
    if (part < 2) ++end;
  }
  return std::string(version.substr(0, end));
}

std::string versionFromPackageFullName(std::string_view fullName) {
  const std::size_t first = fullName.find('_');
  if (first == std::string_view::npos) return "";
  std::string_view rest = fullName.substr(first + 1);
  return threeComponentVersion(rest.substr(0, rest.find('_')));
}

InstallState chooseInstall(std::string_view legacyVersion, bool legacyFound, std::string_view msixVersion,
                           bool msixFound) {
  const InstallState legacy{true, std::string(legacyVersion), std::string(kInstallKindExe)};
  const InstallState msix{true, std::string(msixVersion), std::string(kInstallKindMsix)};
  if (legacyFound && msixFound) return isOlderVersion(msixVersion, legacyVersion) ? msix : legacy;
  if (legacyFound) return legacy;
  if (msixFound) return msix;
  return {};
}

}  // namespace kelvra::windows_utils

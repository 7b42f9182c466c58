// Version texts of installed apps and the choice between a legacy install and an MSIX package.
#pragma once

#include <string>
#include <string_view>

#include "base/semver.h"

namespace kelvra::windows_utils {

// Whether installed version a is older than b; false when either is not a semantic version.
using base::semver::isOlderVersion;

inline constexpr std::string_view kInstallKindExe = "exe";
inline constexpr std::string_view kInstallKindMsix = "msix";

// Whether an app is on the machine, at which version and in which form (kInstallKindExe,
// kInstallKindMsix, or empty when not installed).
struct InstallState {
  bool installed = false;
  std::string version;
  std::string kind;

  bool operator==(const InstallState&) const = default;
};

// At most the first three dot-separated parts: "2.3.4.0" gives "2.3.4"; "1.2" and "" stay as they are.
std::string threeComponentVersion(std::string_view version);

// The version inside a package full name ("Example.App_1.2.3.0_x64__1a2b3c4d5e6f7" gives "1.2.3"),
// or empty when the name has no "_".
std::string versionFromPackageFullName(std::string_view fullName);

// With both forms present the older one is reported, so that an upgrade is offered while any copy is
// out of date; equal versions and versions that do not parse report the legacy install.
InstallState chooseInstall(std::string_view legacyVersion, bool legacyFound, std::string_view msixVersion,
                           bool msixFound);

}  // namespace kelvra::windows_utils

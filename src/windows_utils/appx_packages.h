// What the installed-package listing of PowerShell reports, and the display name that a package's
// own manifest gives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::windows_utils {

// One element of the listing; missing members are empty.
struct AppxPackage {
  std::string Name;             // package name, not shown to users
  std::string Version;          // four-part package version
  std::string InstallLocation;  // package folder

  bool operator==(const AppxPackage&) const = default;
};

// Reads the listing's JSON: an array of objects whose keys "Name", "Version" and "InstallLocation"
// match ignoring case (the later of two spellings wins; other keys are ignored). `null` is an empty
// list. Anything else, among it the single bare object PowerShell prints for exactly one package, is
// an error.
base::Result<std::vector<AppxPackage>> decodeAppxPackages(std::string_view json);

// The text of Properties/DisplayName in the package folder's "AppxManifest.xml", matched by local
// names whatever their namespaces. Empty when the folder is unknown or the file cannot be read or
// decoded. A resource reference ("ms-resource:...") comes back as it is.
std::string displayNameForPackage(const AppxPackage& package);

}  // namespace kelvra::windows_utils

// The machine's MSIX packages as the emulator keeps them: one key per package under the AppModel
// package repository of the simulated registry (KELVRA_SIM_REGISTRY), with the package folder at
// "<folder of the registry file>/WindowsApps/<PackageFullName>".
#pragma once

#include <string>
#include <vector>

#include "appx_package.h"
#include "base/error.h"

namespace kelvra::powershell_emulator {

inline constexpr const char* kPackagesKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

// One package as Get-AppxPackage lists it.
struct ListedPackage {
  std::string name;
  std::string version;
  std::string install_location;  // empty when the key names no folder
};

// The simulated registry file; an error when KELVRA_SIM_REGISTRY is not set.
base::Result<std::string> SimRegistryPath();

// Every package key, in stored order. A missing registry file or key is an empty machine.
base::Result<std::vector<ListedPackage>> ListPackages(const std::string& registry_path);

// Writes the package folder with its manifest, then its key (values DisplayName and
// PackageRootFolder), replacing every other version of the same package name, all under the
// registry's lock so concurrent runs keep each other's writes. Returns the package folder.
base::Result<std::string> InstallPackage(const std::string& registry_path, const AppxIdentity& identity,
                                                       std::string_view manifest);

}  // namespace kelvra::powershell_emulator

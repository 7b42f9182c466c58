// The emulator's package format: a package file is an AppxManifest.xml document by itself.
//
//   <Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
//     <Identity Name="Kelvra.Desktop" Version="2.3.4.0" Publisher="CN=Kelvra" ProcessorArchitecture="x64"/>
//     <Properties><DisplayName>Kelvra</DisplayName></Properties>
//   </Package>
//
// Elements match by local name whatever their namespace.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::powershell_emulator {

struct AppxIdentity {
  std::string name;          // 3 to 50 of A-Z a-z 0-9 . -
  std::string version;       // four decimal parts of 0..65535
  std::string publisher;     // not empty
  std::string architecture;  // x86, x64, arm, arm64 or neutral (the default), in lower case
  std::string display_name;  // not empty; a resource reference is kept as written

  // Name_Version_Architecture__PublisherId, the name of the package's folder and registry key.
  std::string FullName() const;
};

// The identity of the package document, or an error saying why it is not a package.
base::Result<AppxIdentity> ParseAppxPackage(std::string_view document);

// 13 characters (0-9 and lower-case letters, Crockford's base 32) derived from the publisher by a hash.
std::string PublisherId(std::string_view publisher);

// The package name of a full name (the text before the first "_"), or empty when `full_name` is not
// of the form Name_Version_Architecture__PublisherId.
std::string PackageNameOfFullName(std::string_view full_name);

}  // namespace kelvra::powershell_emulator

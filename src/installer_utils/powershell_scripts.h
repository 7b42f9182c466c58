// The PowerShell scripts that add a package and open an app. Outside text (a package URL, a launch
// URI) enters a script only as a single-quoted literal, so nothing in it is expanded or run.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::installer_utils {

// Adds the MSIX package at `packageUrl` through an in-process pipeline running "Add-AppxPackage",
// polling every 150 ms. Standard output carries one record per line: "PROGRESS <percent> <status>"
// for each progress record (carriage returns and line feeds of the status as blanks), "HEARTBEAT"
// every 40th poll, "ERROR <message>" for each failure. Exit code 0 when the package was added, 1
// when the deployment threw or reported errors. Fails only for a URL that cannot be a literal.
base::Result<std::string> addAppxPackageScript(std::string_view packageUrl);

// Opens `launchUri` with Start-Process, as if the user had followed a link to it.
base::Result<std::string> protocolLaunchScript(std::string_view launchUri);

}  // namespace kelvra::installer_utils

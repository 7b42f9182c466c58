// Add-AppxPackage -Path <location>, speaking the installer's line protocol on standard output:
// "PROGRESS <percent> <status>" as the deployment advances (0 first, 100 last), "HEARTBEAT" while it
// runs, "ERROR <message>" for each failure.
#pragma once

#include <string_view>

namespace kelvra::powershell_emulator {

// Runs the deployment and returns the exit code: 0 when the package was added, 1 (or an injected
// code) when it failed.
int RunAddPackage(std::string_view location);

}  // namespace kelvra::powershell_emulator

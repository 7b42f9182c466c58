// The simulated machine's legacy install records: the entry a setup program writes under HKCU's
// uninstall list, and the uninstall command lines it registers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::kelvra_service {

struct LegacyApp {
  std::string name, version, publisher;
};

// The subkey of SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall that holds the app's entry: the
// name with every character but letters, digits, ".", "-" and "_" replaced by "_", after "KelvraSim.".
std::string UninstallSubkey(std::string_view name);

// `program` (which may hold no double quote) and `args` as one Windows command line.
base::Result<std::string> WindowsCommandLine(const std::string& program,
                                                           const std::vector<std::string>& args);

// Writes the app's entry into the simulated registry file `registry`: DisplayName "<name> <version>",
// DisplayVersion, Publisher, and the uninstall commands, which run `uninstaller` with "uninstall
// --name <name>" (the quiet one with "/S" added). Replaces an entry the app had.
base::Status RegisterLegacyApp(const std::string& registry, const LegacyApp& app,
                                             const std::filesystem::path& uninstaller);

// Removes the app's entry; an app without one is an error.
base::Status UnregisterLegacyApp(const std::string& registry, std::string_view name);

}  // namespace kelvra::kelvra_service

// The legacy install records of the simulated machine: the entry a setup program writes under HKCU's
// uninstall list, and the uninstall command lines it registers. The Linux host keeps them in the
// simulated registry file (uninstall_entry_sim.cpp), Windows in the real registry
// (uninstall_entry_windows.cpp), where the installer's discovery reads them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kelvra::kelvra_service {

struct LegacyApp {
  std::string name, version, publisher;
};

// The subkey of SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall that holds the app's entry: the
// name with every character but letters, digits, ".", "-" and "_" replaced by "_", after "KelvraSim.".
std::string UninstallSubkey(std::string_view name);

// The whole key path of the app's entry below HKCU.
std::string UninstallEntryKey(std::string_view name);

// `program` (which may hold no double quote) and `args` as one Windows command line.
base::Result<std::string> WindowsCommandLine(const std::string& program,
                                                           const std::vector<std::string>& args);

// The string values of the app's entry: DisplayName "<name> <version>", DisplayVersion, Publisher,
// and the uninstall commands, which run `uninstaller` with "uninstall --name <name>" (the quiet one
// with "/S" added).
base::Result<std::vector<std::pair<std::string, std::string>>> UninstallEntryValues(
    const LegacyApp& app, const std::filesystem::path& uninstaller);

// This program's own path: the uninstaller an entry names.
base::Result<std::filesystem::path> ThisProgramPath();

// Writes the app's entry (see UninstallEntryValues, with this program as the uninstaller), replacing
// an entry the app had.
base::Status RegisterLegacyApp(const LegacyApp& app);

// Removes the app's entry; an app without one is an error.
base::Status UnregisterLegacyApp(std::string_view name);

}  // namespace kelvra::kelvra_service

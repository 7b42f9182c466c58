// Which of the installer's scripts a decoded command is. Scripts are told apart by their distinctive
// commands, not by exact text, so layout and letter case may change without breaking the emulator.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace kelvra::powershell_emulator {

// "Get-AppxPackage | Select-Object Name, Version, InstallLocation | ConvertTo-Json -Compress"
struct ListingScript {};

// The in-process pipeline running Add-AppxPackage with the parameter Path.
struct AddPackageScript {
  std::string path;  // the package URL, as the literal holds it
};

// "Start-Process '<target>'"
struct StartProcessScript {
  std::string target;
};

using Script = std::variant<ListingScript, AddPackageScript, StartProcessScript>;

// The script the text is; anything else is an error that says so.
base::Result<Script> RecognizeScript(std::string_view script);

}  // namespace kelvra::powershell_emulator

// Start-Process '<target>': instead of opening anything, the target is recorded for tests in the file
// named by KELVRA_PS_STARTED (else "started-uris.txt" next to the simulated registry), one JSON string
// per line, so every character comes back exactly.
#pragma once

#include <string_view>

namespace kelvra::powershell_emulator {

inline constexpr const char* kStartedVariable = "KELVRA_PS_STARTED";

// Records the target and returns the exit code: 0, or 1 (or an injected code) on failure.
int RunStartProcess(std::string_view target);

}  // namespace kelvra::powershell_emulator

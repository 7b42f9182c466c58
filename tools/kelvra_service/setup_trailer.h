// The setup program served for a Windows machine (a Wine prefix): the Windows build of
// kelvra-sim-setup with the app's install order appended after the image, where Windows ignores it.
// Run without a command, the program reads that order from its own file and installs the app.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelvra_service/uninstall_entry.h"

namespace kelvra::kelvra_service {

// The text appended to the program's image: a marker line and the app as one JSON line.
std::string SetupTrailer(const LegacyApp& app);

// The app of the last trailer in `image`; none when it has no well-formed one.
std::optional<LegacyApp> ReadSetupTrailer(std::string_view image);

}  // namespace kelvra::kelvra_service

// The program's own lines on standard output ("Ran <uri>", the debug writer's failure line).
#pragma once

#include <string_view>

namespace kelvra::platform {

// Writes the text to standard output exactly as it stands and flushes it. On Windows the C runtime's
// text mode would turn each line feed into CR LF; these lines end in a bare line feed on every host.
// Nothing is reported: standard output of a windowed program often goes nowhere.
void WriteStandardOutput(std::string_view text);

}  // namespace kelvra::platform

// Text forms of PowerShell scripts: literals for outside text embedded in a script, and the encoded
// command that carries a script to powershell.exe without any command-line quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::windows_utils {

// The text as a single-quoted PowerShell literal, so that nothing in it is expanded or interpreted.
// PowerShell takes the apostrophe and the typographic single quotes U+2018..U+201B alike as quote
// characters; each of them is doubled. A NUL or a byte that is not valid UTF-8 is an error: such
// text cannot be passed on unchanged.
base::Result<std::string> PowerShellLiteral(std::string_view text);

// A single-quoted literal read back from script text: its value and how many bytes of the script it
// took, quotes included.
struct ParsedPowerShellLiteral {
  std::string value;
  std::size_t length = 0;
};

// Reads the single-quoted literal at the start of `script`, the inverse of PowerShellLiteral: any of
// the five single quote characters opens and closes it, two in a row inside stand for the second one,
// and nothing else is special. No literal at the start, no closing quote, or invalid UTF-8 is an error.
base::Result<ParsedPowerShellLiteral> ParsePowerShellLiteral(std::string_view script);

// The script as the "-EncodedCommand" parameter expects it: UTF-16LE without a byte-order mark, then
// standard Base64 with "=" padding. Each byte that is not valid UTF-8 becomes U+FFFD.
std::string newEncodedPSScript(std::string_view script);

// The script text of an encoded command. Not Base64, an odd number of bytes or an unpaired
// surrogate is an error.
base::Result<std::string> decodePSEncodedCommand(std::string_view base64);

}  // namespace kelvra::windows_utils

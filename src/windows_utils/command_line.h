// Splitting a Windows command line (such as an uninstall command from the registry) into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::windows_utils {

// The arguments of a command line by the rules of CommandLineToArgvW. The first argument is the program
// name: in double quotes it runs to the next double quote, with no escapes; otherwise to the first blank,
// so leading blanks give an empty program name. The other arguments are separated by blanks (space or
// tab) outside double quotes; 2n backslashes before a double quote give n backslashes and the quote opens
// or closes quoting, 2n+1 give n backslashes and a literal quote; other backslashes are literal; inside
// quotes "" gives a literal quote and ends quoting. An empty command line gives no arguments; a NUL is
// an error.
base::Result<std::vector<std::string>> splitCommandLine(std::string_view commandLine);

}  // namespace kelvra::windows_utils

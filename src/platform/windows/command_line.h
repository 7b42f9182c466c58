// The command line of a new process, built so that the C runtime's parser (and CommandLineToArgvW)
// gives the child exactly the arguments it was started with: blanks, quotes and backslashes included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::platform::windows {

// One argument, quoted when it is empty or holds a blank, tab, line break or quote; backslashes
// doubled only where they precede a quote.
std::wstring QuoteArgument(std::wstring_view arg);

// The program name (quoted when it holds a blank, never escaped: the first word is parsed without
// escapes) and each argument quoted, separated by single blanks.
std::wstring BuildCommandLine(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace kelvra::platform::windows

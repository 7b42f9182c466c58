#include "platform/windows/command_line.h"

#include "platform/command_line_quoting.h"

namespace kelvra::platform::windows {

std::wstring QuoteArgument(std::wstring_view arg) { return QuoteCommandLineArgument(arg); }

std::wstring BuildCommandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  return platform::BuildCommandLine(program, args);
}

}  // namespace kelvra::platform::windows

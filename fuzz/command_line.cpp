// An uninstall command line from the registry: splitCommandLine on any text. A text with a NUL is
// refused; any other gives arguments that, quoted the standard way a Windows program's command line
// is built, split back into the very same arguments.
#include <string>
#include <vector>

#include "check.h"
#include "windows_utils/command_line.h"

namespace {

// An argument quoted when it is empty or holds a blank or a quote; backslashes doubled only where
// they come before a quote.
std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + '"';
}

// The program name is quoted as a whole when it is empty or holds a blank; it cannot hold a quote.
std::string BuildCommandLine(const std::vector<std::string>& args) {
  const std::string& program = args.front();
  std::string line = program.empty() || program.find_first_of(" \t") != std::string::npos ? '"' + program + '"'
                                                                                           : program;
  for (std::size_t i = 1; i < args.size(); ++i) line += ' ' + QuoteArgument(args[i]);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = kelvra::fuzz::AsText(data, size);
  auto args = kelvra::windows_utils::splitCommandLine(line);
  FUZZ_CHECK(args.has_value() == (line.find('\0') == std::string_view::npos));
  if (!args) return 0;
  FUZZ_CHECK(args->empty() == line.empty());
  if (args->empty() || args->front().find('"') != std::string::npos) return 0;
  auto again = kelvra::windows_utils::splitCommandLine(BuildCommandLine(*args));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *args);
  return 0;
}

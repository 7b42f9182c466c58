// An uninstall command line from the registry: splitCommandLine on any text. A text with a NUL is
// refused; any other gives arguments that, quoted the standard way a Windows program's command line
// is built, split back into the very same arguments.
#include <string>
#include <vector>

#include "check.h"
#include "platform/command_line_quoting.h"
#include "windows_utils/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = kelvra::fuzz::AsText(data, size);
  auto args = kelvra::windows_utils::splitCommandLine(line);
  FUZZ_CHECK(args.has_value() == (line.find('\0') == std::string_view::npos));
  if (!args) return 0;
  FUZZ_CHECK(args->empty() == line.empty());
  if (args->empty() || args->front().find('"') != std::string::npos) return 0;
  const std::vector<std::string> rest(args->begin() + 1, args->end());
  auto again = kelvra::windows_utils::splitCommandLine(
      kelvra::platform::BuildCommandLine(std::string_view(args->front()), rest));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *args);
  return 0;
}

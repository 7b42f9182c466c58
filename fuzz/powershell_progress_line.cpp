// One line of the MSIX script's output: parseMSIXProgressLine on any text. A percentage comes only
// from a "PROGRESS " line and lies within 0 to 100.
#include "check.h"
#include "installer_utils/package_install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = kelvra::fuzz::AsText(data, size);
  const auto percent = kelvra::installer_utils::parseMSIXProgressLine(line);
  if (percent) {
    FUZZ_CHECK(line.starts_with("PROGRESS "));
    FUZZ_CHECK(*percent >= 0 && *percent <= 100);
  }
  return 0;
}

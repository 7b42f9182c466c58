#include <cstdio>

#include "platform/standard_output.h"

namespace kelvra::platform {

void WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kelvra::platform

#include "shell/page_origin.h"

#include <string>

namespace kelvra::shell {

bool IsPageAddress(std::string_view url) {
  // The origin must be followed by the path's "/": a bare prefix would also match other hosts.
  static const std::string prefix = std::string(kPageOrigin) + "/";
  return url.starts_with(prefix);
}

}  // namespace kelvra::shell

#include "shell/page_origin.h"

namespace kelvra::shell {

bool IsPageAddress(std::string_view origin, std::string_view url) {
  // The origin must be followed by the path's "/": a bare prefix would also match other hosts.
  return url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/';
}

}  // namespace kelvra::shell

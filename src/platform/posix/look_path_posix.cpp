// PATH search on a POSIX host: colon-separated folders, executable regular files only.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/gofmt.h"
#include "platform/look_path.h"

namespace kelvra::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

base::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const auto not_found = [&] { return base::Fail(base::Wrap("exec: " + base::Quote(name), ErrNotFoundInPath)); };
  if (name.empty() || name == "." || name == "..") return not_found();
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // A relative entry (including the empty one, which means ".") would resolve against the
    // current folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return not_found();
}

}  // namespace kelvra::platform

// A private folder on Linux: mode 0700, set explicitly so the umask cannot widen or narrow it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/private_folder.h"
#include "platform/state_files.h"

namespace kelvra::platform {

base::Result<std::string> CreatePrivateFolder(const std::string& parent, std::string_view prefix) {
  // Tries up to four random names, attempts 0 through 3, retrying only when the name already
  // exists; any other mkdir error fails at once.
  for (int attempt = 0;; ++attempt) {
    auto suffix = RandomHex(8);
    if (!suffix) return base::Fail(suffix.error());
    const std::string path = JoinPath(parent, std::string(prefix) + *suffix);
    if (::mkdir(path.c_str(), 0700) == 0) {
      // If setting the mode fails, the new empty folder is removed so none with other permissions
      // remains.
      if (::chmod(path.c_str(), 0700) != 0) {
        const int err = errno;
        ::rmdir(path.c_str());
        return base::Fail(PathErrorFromErrno("chmod", path, err));
      }
      return path;
    }
    const int err = errno;
    if (err != EEXIST || attempt >= 3) return base::Fail(PathErrorFromErrno("mkdir", path, err));
  }
}

// rmdir refuses a folder that still holds entries, and that error is returned.
base::Status RemoveEmptyFolder(const std::string& dir) {
  if (::rmdir(dir.c_str()) != 0) return base::Fail(PathErrorFromErrno("remove", dir, errno));
  return {};
}

}  // namespace kelvra::platform

// File operations of the collector's state folder, reporting failures as path errors with the
// system error number inside.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvra::metrics {

// Creates the folder and its missing parents with mode 0755.
base::Status MakeDirs(const std::string& dir);
// The whole file; a missing file is a path error whose errno says "does not exist".
base::Result<std::string> ReadWholeFile(const std::string& path);
// Creates or truncates the file with mode 0600 and writes `data`.
base::Status WritePrivateFile(const std::string& path, const std::string& data);
// Moves `from` over `to`, replacing it in one step.
base::Status ReplaceFile(const std::string& from, const std::string& to);

}  // namespace kelvra::metrics

// Finds a program by name through the PATH search path, and never in the current folder.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvra::platform {

// "executable file not found in PATH"; wrapped as `exec: "name": ...`.
extern const base::Error ErrNotFoundInPath;

// The absolute path of the first executable file called `name` in an absolute folder of PATH.
// Empty, relative and "." entries of PATH are skipped, so the current folder is never searched.
// A name that already holds a folder separator is returned as it is, not searched.
base::Result<std::string> LookPath(const std::string& name);

}  // namespace kelvra::platform

// A fresh folder that only the current user can change, for files the program is about to run.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

// Creates a new folder inside `parent` named `prefix` followed by random hexadecimal digits, and
// returns its path. It did not exist before (creation fails rather than reuse a folder of that name),
// and its permissions do not come from `parent`: on Linux mode 0700; on Windows an access list of its
// own, not inherited, that lets only the current user write, with reading and running also allowed
// to the local administrators and the system (an elevated program started from it may run under
// another administrator's account).
base::Result<std::string> CreatePrivateFolder(const std::string& parent, std::string_view prefix);

// Removes an empty folder; one that still holds anything stays and is an error.
base::Status RemoveEmptyFolder(const std::string& dir);

}  // namespace kelvra::platform

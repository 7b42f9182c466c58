// When a file was created, as the file system records it.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace kelvra::platform {

// Opens the file for reading and returns its creation time (Windows: the creation file time; Linux:
// the birth time where the file system records one, else the last status change, which for a file
// written once and then renamed into place is when it arrived). An "open" or "statx" PathError on
// failure.
base::Result<std::chrono::system_clock::time_point> FileCreationTime(const std::string& path);

}  // namespace kelvra::platform

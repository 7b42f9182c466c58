// What each host supplies for the lock of the state files: byte-range locks on a lock file that
// belong to one open of it, so that two opens (in two processes, or in one) exclude each other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::host {

// A fresh temporary name beside `final_path`: "<name>.<16 random hex digits>.tmp".
std::string TemporaryPathFor(const std::string& final_path);
// True when `file_name` (a name in the folder of `final_path`) is a temporary of `final_path`:
// "<name>.<random>.tmp", or "<name>.tmp" of earlier versions.
bool IsTemporaryOf(std::string_view file_name, const std::string& final_path);

// Opens the lock file, creating it; an "open" path error when that fails.
base::Result<std::intptr_t> OpenLockFile(const std::string& path);
// Locks one byte for this open: true when taken, false while another open holds it.
base::Result<bool> TryLockByte(std::intptr_t handle, std::uint64_t byte);
void UnlockByte(std::intptr_t handle, std::uint64_t byte);
// Closes the file, releasing every byte it still holds.
void CloseLockFile(std::intptr_t handle);

}  // namespace kelvra::platform::host

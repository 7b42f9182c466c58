// The access list of the Windows host's private folders (see platform/private_folder.h).
#pragma once

#include <string>

#include "base/error.h"

namespace kelvra::platform::windows {

// The security descriptor a private folder is created with, in the descriptor language (SDDL):
// protected from inheritance, full control for the current user, reading and running for the system
// and the local administrators, inherited by everything created inside.
base::Result<std::wstring> PrivateFolderSecurity();

}  // namespace kelvra::platform::windows

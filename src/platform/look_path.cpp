/*
 * Defines the error LookPath reports when no PATH folder holds the program.
 */
#include "platform/look_path.h"

namespace kelvra::platform {

const base::Error ErrNotFoundInPath = base::Sentinel("executable file not found in PATH");

}  // namespace kelvra::platform

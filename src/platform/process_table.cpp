#include "platform/process_table.h"

namespace kelvra::platform {

const base::Error ErrProcessGone = base::Sentinel("process already finished");

}  // namespace kelvra::platform

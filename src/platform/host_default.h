// The running machine's implementations of the seam, shared process-wide.
#pragma once

#include "platform/host.h"
#include "platform/registry.h"

namespace kelvra::platform {

const HostFacts& DefaultHostFacts();
const Registry& DefaultRegistry();

}  // namespace kelvra::platform

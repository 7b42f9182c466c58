// The machine's answers to what the window asks (its WindowHost), read once by the program's entry
// point from the parts it hands on.
#pragma once

#include "platform/host.h"
#include "platform/registry.h"
#include "shell/desktop.h"

namespace kelvra::shell {

// The runtime's records and the user's app theme from `registry`, and the browser data kept in the
// program file's name inside the user's roaming application data folder (APPDATA); no data folder
// when that variable is not set or the program's own path is unknown.
WindowHost MachineWindowHost(const platform::HostFacts& host, const platform::Registry& registry);

}  // namespace kelvra::shell

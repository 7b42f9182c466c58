// The machine the program runs on, the one place its real parts are chosen: this host's facts, HTTP
// client, registry, processes, PowerShell and download cache folder.
#pragma once

#include "base/context.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "tracking/tracking.h"
#include "ui/installer_session.h"
#include "ui/service_parts.h"

namespace kelvra::ui {

// Parts for the build's environment and switches on this machine, with the settings the program read
// at start (`settings`, its interface locale included), recording through `tracker`; the service's
// work stops when `context` is cancelled. `host` and `registry` must outlive the service.
ServiceParts MachineServiceParts(const platform::HostFacts& host, const platform::Registry& registry,
                                 HostSettings settings, tracking::Tracker tracker, base::Context context);

// This machine for an installer session: the host's facts and registry, and the service's parts from
// MachineServiceParts with a context the program never cancels.
SessionMachine ThisMachine();

}  // namespace kelvra::ui

// Opening an installed app through its launch URL, as if the user had followed a link to it, retried
// after 2 s, 5 s and 15 s because a freshly installed app may not be ready at once.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::installer_utils {

inline constexpr std::chrono::seconds kLaunchRetryWaits[] = {std::chrono::seconds(2), std::chrono::seconds(5),
                                                             std::chrono::seconds(15)};

using LaunchAttempt = std::function<base::Status()>;

// Runs `attempt` until it succeeds, at most four times, sleeping on `clock` between tries (a pause
// does not cut the sleeps short). Success prints "Ran <uri>" on standard output; each failed try that
// is retried writes "launch of <uri> failed (<error>); retrying in <wait>" to the standard log.
base::Status launchWithRetries(base::Clock& clock, std::string_view launchUri,
                                             const LaunchAttempt& attempt);

// One launch with retries: Start-Process of the URI as a PowerShell literal, run by `powershell`.
base::Status runProtocolLaunch(base::Clock& clock, const windows_utils::PowerShellRunner& powershell,
                                             std::string_view launchUri);

// "empty launch URI" for an empty URI, else runProtocolLaunch.
base::Status RunInstalledApp(base::Clock& clock, const windows_utils::PowerShellRunner& powershell,
                                           std::string_view launchUri);

}  // namespace kelvra::installer_utils

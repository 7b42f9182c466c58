#include "installer_utils/launch.h"

#include <iterator>
#include <stop_token>

#include "base/gofmt.h"
#include "base/log.h"
#include "installer_utils/powershell_scripts.h"
#include "platform/standard_output.h"

namespace kelvra::installer_utils {
namespace {

// Sleeps the whole wait: a launch that was asked for is finished even when its operation is paused.
void sleepFor(base::Clock& clock, base::Clock::Duration wait) {
  const auto deadline = clock.Now() + wait;
  while (clock.Now() < deadline) clock.SleepUntil(deadline, std::stop_token{});
}

}  // namespace

base::Status launchWithRetries(base::Clock& clock, std::string_view launchUri, const LaunchAttempt& attempt) {
  for (std::size_t retries = 0;; ++retries) {
    auto ran = attempt();
    if (ran) {
      platform::WriteStandardOutput("Ran " + std::string(launchUri) + "\n");
      return {};
    }
    if (retries >= std::size(kLaunchRetryWaits)) return ran;
    const auto wait = kLaunchRetryWaits[retries];
    base::log::Printf("launch of {} failed ({}); retrying in {}", launchUri, ran.error(),
                      base::FormatDuration(wait));
    sleepFor(clock, wait);
  }
}

base::Status runProtocolLaunch(base::Clock& clock, const windows_utils::PowerShellRunner& powershell,
                               std::string_view launchUri) {
  // A URI that cannot be written as a literal is refused before anything runs.
  auto script = protocolLaunchScript(launchUri);
  if (!script) return base::Fail(script.error());
  return launchWithRetries(clock, launchUri, [&]() -> base::Status {
    auto ran = powershell.RunPowershell(*script);
    if (!ran) return base::Fail(ran.error());
    return {};
  });
}

base::Status RunInstalledApp(base::Clock& clock, const windows_utils::PowerShellRunner& powershell,
                             std::string_view launchUri) {
  if (launchUri.empty()) return base::Fail(base::New("empty launch URI"));
  return runProtocolLaunch(clock, powershell, launchUri);
}

}  // namespace kelvra::installer_utils

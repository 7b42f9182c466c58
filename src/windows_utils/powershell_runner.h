// Runs PowerShell scripts as hidden child processes. The script always travels as an encoded command,
// never as command-line text, and "powershell.exe" is found through PATH only. A non-zero exit comes
// back as a tracking::ExitError whose Cmd is the redacted script and whose Out is
// redactedPowerShellOutput(standard output, standard error).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace kelvra::windows_utils {

inline constexpr const char* kPowerShellProgram = "powershell.exe";

// A streaming run is killed when it prints no line for this long.
inline constexpr std::chrono::seconds kPowerShellStallTimeout{45};

// Called once per line of standard output, without its line feed and one carriage return before it,
// on the thread that runs the script, in order.
using PowerShellLineCallback = std::function<void(std::string_view line)>;

class PowerShellRunner {
 public:
  explicit PowerShellRunner(const platform::ProcessLauncher& launcher = platform::DefaultProcessLauncher())
      : launcher_(launcher) {}

  // Runs a short script to its end ("-EncodedCommand" and the script) and returns its whole
  // standard output; standard error is only kept for the error of a non-zero exit.
  [[nodiscard]] base::Result<std::string> RunPowershell(std::string_view script) const;

  // Runs a long script ("-NoProfile", "-NonInteractive", "-EncodedCommand" and the script) bound to
  // `ctx`, handing each line of standard output to `on_line`. The run is killed (exit code 1) when
  // the context ends or when no line arrives for kPowerShellStallTimeout on the context's clock.
  [[nodiscard]] base::Status RunPowershellStreaming(const base::Context& ctx, std::string_view script,
                                                    const PowerShellLineCallback& on_line) const;

 private:
  const platform::ProcessLauncher& launcher_;
};

// The runs of this host's launcher.
[[nodiscard]] base::Result<std::string> RunPowershell(std::string_view script);
[[nodiscard]] base::Status RunPowershellStreaming(const base::Context& ctx, std::string_view script,
                                                  const PowerShellLineCallback& on_line);

// The two texts, redacted, as the compact JSON array [stdout, stderr] with "<", ">", "&", U+2028 and
// U+2029 escaped and invalid UTF-8 as U+FFFD.
std::string redactedPowerShellOutput(std::string_view out, std::string_view err);

}  // namespace kelvra::windows_utils

// Runs PowerShell scripts as hidden child processes. The script always travels as an encoded command,
// never as command-line text, and "powershell.exe" is found through PATH only. A non-zero exit comes
// back as a tracking::ExitError whose Cmd is the redacted script and whose Out is
// redactedPowerShellOutput(standard output, standard error).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace kelvra::windows_utils {

inline constexpr const char* kPowerShellProgram = "powershell.exe";

// A streaming run is killed when it prints no line for this long.
inline constexpr std::chrono::seconds kPowerShellStallTimeout{45};

// The longest line, without its line feed, that a streaming run delivers.
inline constexpr std::size_t kPowerShellMaxLine = 1024 * 1024;

// RunPowershell kills a script that runs longer than this (it then fails with exit code 1), so that a
// hanging listing cannot hold up its caller forever. Its scripts take seconds.
inline constexpr std::chrono::minutes kPowerShellRunTimeout{2};

// Called once per line of standard output, without its line feed and one carriage return before it,
// on the thread that runs the script, in order.
using PowerShellLineCallback = std::function<void(std::string_view line)>;

class PowerShellRunner {
 public:
  // `clock` times RunPowershell's kPowerShellRunTimeout (the system clock when null); streaming runs
  // use their context's clock.
  explicit PowerShellRunner(const platform::ProcessLauncher& launcher, std::shared_ptr<base::Clock> clock = nullptr)
      : launcher_(launcher), clock_(clock ? std::move(clock) : base::SystemClock()) {}

  // Runs a short script to its end ("-EncodedCommand" and the script) and returns its whole
  // standard output; standard error is only kept for the error of a non-zero exit. A script still
  // running after kPowerShellRunTimeout is killed.
  base::Result<std::string> RunPowershell(std::string_view script) const;

  // Runs a long script ("-NoProfile", "-NonInteractive", "-EncodedCommand" and the script) bound to
  // `ctx`, handing each line of standard output to `on_line`. The run is killed (exit code 1) when
  // the context ends or when no line arrives for kPowerShellStallTimeout on the context's clock.
  // A line longer than kPowerShellMaxLine ends the delivery of lines; the rest of the output is read
  // and dropped (posting no activity) so that the script is never blocked on a full pipe.
  base::Status RunPowershellStreaming(const base::Context& ctx, std::string_view script,
                                                    const PowerShellLineCallback& on_line) const;

 private:
  const platform::ProcessLauncher& launcher_;
  std::shared_ptr<base::Clock> clock_;
};

// The two texts, redacted, as the compact JSON array [stdout, stderr] with "<", ">", "&", U+2028 and
// U+2029 escaped and invalid UTF-8 as U+FFFD.
std::string redactedPowerShellOutput(std::string_view out, std::string_view err);

}  // namespace kelvra::windows_utils

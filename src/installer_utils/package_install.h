// Putting an app on the machine: an MSIX package added by the system's package deployment straight
// from its URL (through PowerShell, with streamed progress and retries), or a verified setup program
// from the download cache folder run silently. Both report through the operation's step.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "checklist/run_step.h"
#include "platform/process.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::installer_utils {

// Waits before the second, third and fourth run of the MSIX script; there is no fifth run.
inline constexpr std::array<std::chrono::seconds, 3> kMSIXInstallRetryWaits{
    std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)};

// The percentage of a "PROGRESS <percent> <status>" line of the MSIX script: the decimal number up to
// the next space, blanks around it ignored, within 0 to 100. Nothing for any other line ("HEARTBEAT",
// "ERROR ...", a percentage of -1 meaning none given).
[[nodiscard]] std::optional<std::int8_t> parseMSIXProgressLine(std::string_view line);

// One run of the MSIX script for `packageUrl`, bound to `ctx`. Each new percentage (one that differs
// from the last reported in this run) goes to the step; nothing else does. A non-zero exit of the
// script is the runner's tracking::ExitError.
base::Status addAppxPackageFromURL(
    const base::Context& ctx, std::string_view packageUrl, checklist::RunStep& step,
    const windows_utils::PowerShellRunner& runner);

// Adds the MSIX package at `packageUrl`, named `appName` in the step's messages. A run that ends with
// a non-zero exit is run again after kMSIXInstallRetryWaits (waited on the context's clock); a failure
// to start PowerShell or to build the script is final. A cancelled context (a pause) kills the running
// script or cuts the wait short, reports the step paused and returns the cancellation error.
base::Status InstallMSIXFromURL(
    const base::Context& ctx, std::string_view packageUrl, std::string_view appName, checklist::RunStep& step,
    const windows_utils::PowerShellRunner& runner);

// Runs the setup program at `path` (an absolute path) with the single argument "/s", its window shown
// (it may ask the user something), and waits, without a time limit, for it to end. The file is held
// open from before its SHA-512 is taken until the program has ended, so the file that runs is the file
// that was verified: on Windows the open file can be neither changed nor replaced, elsewhere the path
// is checked to still name it. A digest other than `expectedSha512` (standard Base64; empty skips the
// comparison) fails with tracking::ErrHashMismatch and runs nothing. A non-zero exit is the launcher's
// "exit status N".
base::Status InstallExeFromDownloadsFolder(
    const std::string& path, std::string_view expectedSha512, checklist::RunStep& step,
    const platform::ProcessLauncher& launcher);

}  // namespace kelvra::installer_utils

// Closing a running app before it is replaced: every process family that runs the app's executable
// is ended at its top-most process of that executable, and waited for.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "checklist/run_step.h"
#include "platform/process_table.h"

namespace kelvra::windows_utils {

using ProcessMap = std::unordered_map<std::uint32_t, platform::ProcessInfo>;

// Ends every running "<appName>.exe" (executable names compared ignoring letter case) and waits for
// each to exit. Never fails: whatever goes wrong is logged, and the step always ends in "Success".
void StopAppIfRunning(const platform::ProcessTable& table, std::string_view appName,
                      checklist::RunStep& step);

// Every process at one moment, in the order the system lists them.
base::Result<std::vector<platform::ProcessInfo>> snapshotProcesses(
    const platform::ProcessTable& table);

// Walks up from the process through its parents while they run the same executable, and returns the
// top-most one (pid, its parent pid, its executable name). Stops at a pid seen before (recycled pids
// can form cycles), at a parent missing from the map and at a process listed as its own parent.
platform::ProcessInfo findRootProcess(const ProcessMap& processes, std::uint32_t pid, std::uint32_t ppid,
                                      std::string_view exeName);

// Ends the process the snapshot listed as `listed` at once (no grace period) and waits, without a time
// limit, until it has exited. After opening it, checks that its pid still names that process (same
// executable path and start time): a process that ended since the snapshot may have left its pid to
// another program, which is left alone. Failures are logged; the step shows "waitingForExit" while
// the wait runs.
void terminateAndWait(const platform::ProcessTable& table, const platform::ProcessInfo& listed,
                      checklist::RunStep& step);

// Executable names compared ignoring letter case by Unicode simple case folding (base/case_fold.h);
// any byte that is not valid UTF-8 must match exactly.
bool sameExeName(std::string_view a, std::string_view b);

}  // namespace kelvra::windows_utils

// Faults that tests inject into emulator runs: a JSON file named by KELVRA_PS_FAULTS with one
// section per script kind ("list", "add", "start"). See README.md for the format.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::powershell_emulator {

inline constexpr const char* kFaultsVariable = "KELVRA_PS_FAULTS";

// What this run is to do wrong.
struct FaultPlan {
  bool fail = false;   // this run fails (it used up one of "fail_times")
  bool stall = false;  // a failing run hangs silently until killed instead of exiting
  int exit_code = 1;   // the exit code of a failing run
  std::chrono::milliseconds slow{0};        // pause before each progress line or result
  std::vector<std::string> refuse;          // targets holding one of these texts are refused
  std::chrono::milliseconds heartbeat{6000};  // how often a running deployment says it is alive

  // The first refused text that `target` holds, or empty.
  std::string_view RefusedBy(std::string_view target) const;
};

// The plan of this run for `section`. Without KELVRA_PS_FAULTS, or without the section, nothing goes
// wrong. When the run fails, "fail_times" is decremented in the file under a lock, so concurrent runs
// use up each failure once. An unreadable or malformed file is an error.
base::Result<FaultPlan> TakeFaultPlan(std::string_view section);

// Hangs until the process is killed.
[[noreturn]] void StallForever();

}  // namespace kelvra::powershell_emulator

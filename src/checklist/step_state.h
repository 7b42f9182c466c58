// The state of one step of an app operation, as the page receives it.
#pragma once

#include <string_view>

namespace kelvra::checklist {

class StepState {
 public:
  constexpr StepState() = default;
  constexpr explicit StepState(std::string_view value) : value_(value) {}
  constexpr std::string_view value() const { return value_; }
  friend constexpr bool operator==(StepState, StepState) = default;

 private:
  std::string_view value_;  // always one of the static texts below
};

inline constexpr StepState StepPending{};                                   // nothing has happened yet
inline constexpr StepState StepInProgress = StepState("InProgress");  // a step is working
inline constexpr StepState StepError = StepState("Error");            // a step failed
inline constexpr StepState StepPaused = StepState("Paused");          // cancelled by a pause
inline constexpr StepState StepSuccess = StepState("Success");        // finished
inline constexpr StepState StepSkipped = StepState("Skipped");        // nothing to do

}  // namespace kelvra::checklist

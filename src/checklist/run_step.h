// How a worker (download, package installation, closing an app, removing a legacy install) reports
// its progress: a status message key with named params, a percentage and a state. Workers know
// nothing else about the page.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "checklist/step_state.h"

namespace kelvra::checklist {

// A map from placeholder name to value: counts, sizes, seconds and HTTP codes as integers; names,
// error texts, URIs and process ids as strings. Null or empty when the message has no params.
using StatusMessageParams = nlohmann::ordered_json;

class RunStep {
 public:
  virtual ~RunStep() = default;
  // `key` is a catalogue key beginning with "desktopWindowsInstaller.status.".
  virtual void SetLocalizedMessage(std::string_view key, StatusMessageParams params = nullptr) = 0;
  virtual void SetProgressPercentage(std::int8_t percent) = 0;  // 0 to 100
  virtual void SetState(StepState state) = 0;
};

}  // namespace kelvra::checklist

// A step that records every report in order, for tests of the workers that report through one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "checklist/run_step.h"

namespace kelvra::testing {

class RecordingStep final : public checklist::RunStep {
 public:
  // One entry per report: "message <key> <params as JSON>" (params left out when absent),
  // "percent <n>" or "state <value>" (the pending state as "state ").
  std::vector<std::string> Reports() const {
    std::lock_guard lk(mu_);
    return reports_;
  }
  checklist::StepState State() const {
    std::lock_guard lk(mu_);
    return state_;
  }

  void SetLocalizedMessage(std::string_view key, checklist::StatusMessageParams params) override {
    std::string entry = "message " + std::string(key);
    if (!params.is_null() && !params.empty()) entry += " " + params.dump();
    Add(std::move(entry));
  }
  void SetProgressPercentage(std::int8_t percent) override { Add("percent " + std::to_string(percent)); }
  void SetState(checklist::StepState state) override {
    std::lock_guard lk(mu_);
    state_ = state;
    reports_.push_back("state " + std::string(state.value()));
  }

 private:
  void Add(std::string entry) {
    std::lock_guard lk(mu_);
    reports_.push_back(std::move(entry));
  }
  mutable std::mutex mu_;
  std::vector<std::string> reports_;
  checklist::StepState state_;
};

}  // namespace kelvra::testing

#include "checklist/checklist.h"

namespace kelvra::checklist {

void upgradeAppStep::SetLocalizedMessage(std::string_view key, StatusMessageParams params) {
  checklist_.report([&](AppInstallationStatus& s) {
    s.statusMessageKey = std::string(key);
    s.statusMessageParams = std::move(params);
  });
}

void upgradeAppStep::SetProgressPercentage(std::int8_t percent) {
  checklist_.report([&](AppInstallationStatus& s) { s.installationPercentage = percent; });
}

void upgradeAppStep::SetState(StepState state) {
  checklist_.report([&](AppInstallationStatus& s) {
    s.installationStatus = std::string(state.value());
    if (state == StepError || state == StepSuccess) s.installationPercentage = -1;
  });
}

upgradeAppChecklist::upgradeAppChecklist(std::string appName, const OperationMap& operations,
                                         std::shared_ptr<appOperation> operation,
                                         std::shared_ptr<StatusRecord> record, StatusEmitter emit)
    : appName_(std::move(appName)),
      operations_(operations),
      operation_(std::move(operation)),
      record_(record ? std::move(record) : std::make_shared<StatusRecord>()),
      emit_(std::move(emit)) {}

RunStep& upgradeAppChecklist::AddStep(std::string_view) {
  steps_.push_back(std::make_unique<upgradeAppStep>(*this));
  return *steps_.back();
}

void upgradeAppChecklist::Start() {
  active_ = true;
  emitUpdate();
}

void upgradeAppChecklist::Finish() {
  record_->Update([](AppInstallationStatus& s) {
    if (s.installationStatus != StepError.value() && s.installationStatus != StepPaused.value()) {
      s.installationStatus = std::string(StepSuccess.value());
      s.installationPercentage = -1;
    }
    s.statusMessageKey.clear();
    s.statusMessageParams = nullptr;
  });
  emitUpdate();
  active_ = false;
}

bool upgradeAppChecklist::current() const {
  return !operation_ || operations_.Load(appName_) == operation_;
}

void upgradeAppChecklist::emitUpdate() {
  if (!active_ || !emit_) return;
  // The record is copied under its lock, so the payload never shows a report half applied.
  emit_(AppInstallationStatusUpdateEvent{.appName = appName_, .installationStatus = record_->Get()});
}

void upgradeAppChecklist::report(const std::function<void(AppInstallationStatus&)>& change) {
  if (!current()) return;
  record_->Update(change);
  emitUpdate();
}

std::string_view consoleMarker(StepState state) {
  if (state == StepPending) return "[ ]";
  if (state == StepInProgress) return "[_]";
  if (state == StepError) return "[!]";
  if (state == StepSuccess) return "[O]";
  if (state == StepSkipped) return "[.]";
  return "";
}

}  // namespace kelvra::checklist

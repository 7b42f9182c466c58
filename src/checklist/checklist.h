// The checklist of one app operation: its steps report into the app's one status record, and every
// accepted report goes to the page as an update event. Reports of an operation that is no longer
// the app's registered one are dropped.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checklist/operation_map.h"
#include "checklist/run_step.h"
#include "checklist/status.h"

namespace kelvra::checklist {

class upgradeAppChecklist;

// A step has no state of its own: every report goes into its checklist's record.
class upgradeAppStep final : public RunStep {
 public:
  explicit upgradeAppStep(upgradeAppChecklist& checklist) : checklist_(checklist) {}
  void SetLocalizedMessage(std::string_view key, StatusMessageParams params = nullptr) override;
  void SetProgressPercentage(std::int8_t percent) override;
  void SetState(StepState state) override;

 private:
  upgradeAppChecklist& checklist_;
};

class upgradeAppChecklist {
 public:
  // `operations` is the service's operation map, `operation` the operation this checklist belongs to
  // (null: always current), `record` the app's shared status record, `emit` the page's event sink.
  upgradeAppChecklist(std::string appName, const OperationMap& operations, std::shared_ptr<appOperation> operation,
                      std::shared_ptr<StatusRecord> record, StatusEmitter emit);
  upgradeAppChecklist(const upgradeAppChecklist&) = delete;
  upgradeAppChecklist& operator=(const upgradeAppChecklist&) = delete;

  // A new step bound to this checklist, for the operation to hand to its worker; the name is
  // accepted and not kept. The step lives as long as the checklist.
  RunStep& AddStep(std::string_view name);
  // Activates the checklist and emits one update.
  void Start();
  // "Error" and "Paused" stay, anything else becomes "Success" (percentage -1); the message is
  // cleared; one update is emitted and the checklist goes inactive.
  void Finish();
  bool current() const;
  void emitUpdate();

  const std::string& appName() const { return appName_; }
  const std::shared_ptr<StatusRecord>& record() const { return record_; }

 private:
  friend class upgradeAppStep;
  // The report rule: dropped unless current; applied under the record's lock; then emitted.
  void report(const std::function<void(AppInstallationStatus&)>& change);

  const std::string appName_;
  const OperationMap& operations_;
  const std::shared_ptr<appOperation> operation_;
  const std::shared_ptr<StatusRecord> record_;
  const StatusEmitter emit_;
  std::vector<std::unique_ptr<upgradeAppStep>> steps_;
  std::atomic<bool> active_{false};
};

// The three-character console marker of a state ("[ ]", "[_]", "[!]", "[O]", "[.]"); empty for
// "Paused", which has none.
std::string_view consoleMarker(StepState state);

}  // namespace kelvra::checklist

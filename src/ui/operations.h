// Install and upgrade operations: one per app, registered in the operation map, reporting through a
// checklist into the app's status record, and recorded stage by stage with the lifecycle tracker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "checklist/checklist.h"
#include "checklist/operation_map.h"
#include "tracking/tracking.h"
#include "ui/app_opener.h"
#include "ui/app_rows.h"
#include "ui/service_parts.h"
#include "ui/status_board.h"

namespace kelvra::ui {

// Normalises an initiator: "all_apps", "single_app" and "automatic" stay, anything else is "single_app".
std::string normalizeInitiator(std::string_view initiator);
// True when the error is, or wraps, a hash mismatch or a failed hash calculation.
bool isHashFailure(const base::Error& err);

class Operations {
 public:
  // Runs a task in the background, keeping alive what the operations belong to.
  using TaskStarter = std::function<void(std::function<void()> task)>;

  // The parts, the board and the opener must outlive the operations. Which machine parts an
  // operation needs and lacks is settled here, once.
  Operations(const ServiceParts& parts, StatusBoard& board, const AppOpener& opener, TaskStarter startTask);

  // Registers an operation for the row (cancelling the app's running one) and starts its pipeline on
  // a task of its own; returns at once.
  void Start(AvailableApp row, std::string initiator);
  // Cancels the app's running operation, if any.
  void Pause(const std::string& appName);
  // The app's registered operation, or null.
  std::shared_ptr<checklist::appOperation> Registered(std::string_view appName) const;
  // True while an operation has started for the app and not yet ended.
  bool HasEntry(std::string_view appName) const;

 private:
  struct ArtifactDownload {
    std::string path;
    std::int64_t expectedBytes = 0;
    base::Error error;
  };
  // The steps of one operation, added to its checklist in the order the page shows them; the
  // checklist owns them. An MSIX package has no download step.
  struct OperationSteps {
    checklist::RunStep* download = nullptr;
    std::reference_wrapper<checklist::RunStep> stop;
    std::reference_wrapper<checklist::RunStep> install;
  };
  void runPipeline(AvailableApp row, std::string initiator, std::shared_ptr<checklist::appOperation> operation,
                   base::Context ctx, std::shared_ptr<checklist::upgradeAppChecklist> list, OperationSteps steps,
                   tracking::App app, std::string operationID);
  ArtifactDownload downloadAndTrackArtifact(const base::Context& ctx, const tracking::App& app, const AvailableApp& row,
                                            const std::string& operationID, const std::string& initiator,
                                            checklist::RunStep& step);
  void finishOperation(const std::string& appName, const std::shared_ptr<checklist::appOperation>& operation,
                       checklist::upgradeAppChecklist& list);
  // Changes the operation's status record outside its steps and emits it at once, unless the
  // operation has been replaced.
  void updateStatusDirectly(const std::string& appName, const checklist::upgradeAppChecklist& list,
                            const std::function<void(AppInstallationStatus&)>& change);

  const ServiceParts& parts_;
  StatusBoard& board_;
  const AppOpener& opener_;
  const TaskStarter startTask_;
  checklist::OperationMap cancelContextsForAppInstallations_;
};

}  // namespace kelvra::ui

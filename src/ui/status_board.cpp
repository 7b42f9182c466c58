#include "ui/status_board.h"

#include <utility>

namespace kelvra::ui {

void StatusBoard::SetEmitter(checklist::StatusEmitter emit) {
  std::lock_guard lock(emit_mu_);
  emit_ = std::move(emit);
}

void StatusBoard::Emit(const std::string& appName, const AppInstallationStatus& status) const {
  checklist::StatusEmitter emit;
  {
    std::lock_guard lock(emit_mu_);
    emit = emit_;
  }
  if (emit) emit(AppInstallationStatusUpdateEvent{.appName = appName, .installationStatus = status});
}

void StatusBoard::Store(const std::string& appName, std::shared_ptr<StatusRecord> record) {
  std::lock_guard lock(live_mu_);
  live_.insert_or_assign(appName, std::move(record));
}

std::shared_ptr<StatusRecord> StatusBoard::Live(const std::string& appName) const {
  std::lock_guard lock(live_mu_);
  auto it = live_.find(appName);
  return it == live_.end() ? nullptr : it->second;
}

void StatusBoard::Overlay(std::vector<AvailableApp>& rows) const {
  for (auto& row : rows)
    if (auto record = Live(row.appName)) row.appInstallationStatus = std::move(record);
}

}  // namespace kelvra::ui

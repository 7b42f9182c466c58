// The live status of the apps: each app's record of its latest operation, shared with the rows of
// the list, and the sink the "appInstallUpdate" events go to.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "checklist/status.h"
#include "ui/app_rows.h"

namespace kelvra::ui {

class StatusBoard {
 public:
  // Where the events go; set once the shell can emit them. Until then they are dropped.
  void SetEmitter(checklist::StatusEmitter emit);
  // Emits "appInstallUpdate" for the app with the given status.
  void Emit(const std::string& appName, const AppInstallationStatus& status) const;

  void Store(const std::string& appName, std::shared_ptr<StatusRecord> record);
  std::shared_ptr<StatusRecord> Live(const std::string& appName) const;
  // Rows of apps with a live record share that record; other rows are left untouched.
  void Overlay(std::vector<AvailableApp>& rows) const;

 private:
  mutable std::mutex live_mu_;
  std::map<std::string, std::shared_ptr<StatusRecord>, std::less<>> live_;

  mutable std::mutex emit_mu_;
  checklist::StatusEmitter emit_;
};

}  // namespace kelvra::ui

/*
 * Turns a status and its update event into the page's JSON, and guards the shared record with its
 * mutex, whose lock covers both the copy returned by Get and the whole change run by Update.
 */
#include "checklist/status.h"

namespace kelvra::checklist {

void to_json(nlohmann::ordered_json& out, const AppInstallationStatus& s) {
  out = nlohmann::ordered_json::object();
  out["isInstalled"] = s.isInstalled;
  out["currentVersion"] = s.currentVersion;
  out["nextVersion"] = s.nextVersion;
  out["canUpgrade"] = s.canUpgrade;
  out["canOpen"] = s.canOpen;
  out["statusMessageKey"] = s.statusMessageKey;
  // A non-object or empty params value leaves the key out rather than sending null.
  if (s.statusMessageParams.is_object() && !s.statusMessageParams.empty())
    out["statusMessageParams"] = s.statusMessageParams;
  out["installationStatus"] = s.installationStatus;
  out["installationPercentage"] = static_cast<int>(s.installationPercentage);
}

void to_json(nlohmann::ordered_json& out, const AppInstallationStatusUpdateEvent& event) {
  out = nlohmann::ordered_json::object();
  out["appName"] = event.appName;
  if (event.installationStatus)
    out["installationStatus"] = *event.installationStatus;
  else
    out["installationStatus"] = nullptr;
}

AppInstallationStatus StatusRecord::Get() const {
  std::lock_guard lock(mu_);
  return value_;
}

void StatusRecord::Update(const std::function<void(AppInstallationStatus&)>& change) {
  std::lock_guard lock(mu_);
  // The change runs while the lock is held, so it must not call Get or Update on the same record,
  // since std::mutex is not recursive.
  change(value_);
}

}  // namespace kelvra::checklist

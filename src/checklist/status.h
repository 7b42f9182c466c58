// An app's installation status as the page receives it, the record that its row, the live-status
// map and its running operation share, and the payload of the event that carries it to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvra::checklist {

// The event that carries status changes to the page, with AppInstallationStatusUpdateEvent.
inline constexpr const char* kAppInstallUpdateEvent = "appInstallUpdate";

struct AppInstallationStatus {
  bool isInstalled = false;
  std::string currentVersion;
  std::string nextVersion;
  bool canUpgrade = false;
  bool canOpen = false;
  std::string statusMessageKey;
  nlohmann::ordered_json statusMessageParams;  // an object of named values, or null when absent
  std::string installationStatus;              // a StepState value
  std::int8_t installationPercentage = -1;     // -1: no progress to show
};
// Keys in the page's order; "statusMessageParams" is left out when absent or empty.
void to_json(nlohmann::ordered_json& out, const AppInstallationStatus& status);

// Every change and every read holds the record's lock, so no reader sees a report half applied.
class StatusRecord {
 public:
  StatusRecord() = default;
  explicit StatusRecord(AppInstallationStatus value) : value_(std::move(value)) {}
  AppInstallationStatus Get() const;
  void Update(const std::function<void(AppInstallationStatus&)>& change);

 private:
  mutable std::mutex mu_;
  AppInstallationStatus value_;
};

// The payload of kAppInstallUpdateEvent: the app and its status at the moment of emission.
struct AppInstallationStatusUpdateEvent {
  std::string appName;
  std::optional<AppInstallationStatus> installationStatus;
};
void to_json(nlohmann::ordered_json& out, const AppInstallationStatusUpdateEvent& event);

// Hands an event to the page; callable from any thread.
using StatusEmitter = std::function<void(const AppInstallationStatusUpdateEvent&)>;

}  // namespace kelvra::checklist

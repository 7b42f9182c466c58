// The rows of the app list and the answer of the list calls, as the page receives them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shared_text.h"
#include "channels/manifest.h"
#include "checklist/status.h"

namespace kelvra::ui {

using checklist::AppInstallationStatus;
using checklist::AppInstallationStatusUpdateEvent;
using checklist::kAppInstallUpdateEvent;
using checklist::StatusRecord;

// One row of the app list.
struct AvailableApp {
  std::string appName;
  std::string appByline;
  std::string appBylineKey;  // built-in tagline key, placeholder rows only
  base::SharedText iconSrc;  // data URI; rows showing the same icon share its text
  std::shared_ptr<StatusRecord> appInstallationStatus;  // null: no status yet
  bool installByDefault = false;
  // The manifest entry the row was made from (not sent to the page); empty in placeholder rows.
  channels::DesktopInstallerApp metadata;
};
void to_json(nlohmann::ordered_json& out, const AvailableApp& app);

// The answer of the list calls.
struct AvailableApps {
  std::string title;
  std::string status;  // "loading", the manifest's type, or "error"
  std::string errorMessage;
  std::optional<std::vector<AvailableApp>> apps;  // none: null in JSON
};
void to_json(nlohmann::ordered_json& out, const AvailableApps& apps);

// The first row of the list named exactly `appName`, or null (also when no list is loaded).
const AvailableApp* findAppRow(const AvailableApps* apps, std::string_view appName);

}  // namespace kelvra::ui

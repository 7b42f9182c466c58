/*
 * Serialises the list's rows and its answer to ordered JSON for the page, keys in the order set
 * here, and finds a row by exact name.
 */
#include "ui/app_rows.h"

namespace kelvra::ui {

void to_json(nlohmann::ordered_json& out, const AvailableApp& app) {
  out = nlohmann::ordered_json::object();
  out["appName"] = app.appName;
  out["appByline"] = app.appByline;
  out["appBylineKey"] = app.appBylineKey;
  out["iconSrc"] = app.iconSrc.str();
  // The status goes out as a snapshot of the shared record at this moment, or null when the row
  // has none; the row's metadata is never sent.
  if (app.appInstallationStatus)
    out["appInstallationStatus"] = app.appInstallationStatus->Get();
  else
    out["appInstallationStatus"] = nullptr;
  out["installByDefault"] = app.installByDefault;
}

void to_json(nlohmann::ordered_json& out, const AvailableApps& apps) {
  out = nlohmann::ordered_json::object();
  out["title"] = apps.title;
  out["status"] = apps.status;
  out["errorMessage"] = apps.errorMessage;
  // No list is sent as null, while a loaded but empty list is sent as [].
  if (apps.apps) {
    out["apps"] = nlohmann::ordered_json::array();
    for (const auto& app : *apps.apps) out["apps"].push_back(app);
  } else {
    out["apps"] = nullptr;
  }
}

const AvailableApp* findAppRow(const AvailableApps* apps, std::string_view appName) {
  if (!apps || !apps->apps) return nullptr;
  for (const auto& row : *apps->apps)
    if (row.appName == appName) return &row;
  return nullptr;
}

}  // namespace kelvra::ui

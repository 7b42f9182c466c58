// The catalogue: the manifest fetched once per run (a failure is kept like a success), each valid
// entry made a row whose icon and installed state are resolved side by side, the "manifest" stage
// and the apps that need nothing recorded, and the finished list published for the rest of the run.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "channels/online.h"
#include "ui/app_rows.h"
#include "ui/app_window.h"
#include "ui/service_parts.h"
#include "ui/status_board.h"

namespace kelvra::ui {

class Catalogue {
 public:
  // `env` is the environment's entry (null: unknown environment), `title` the list's title. The
  // parts, the board and the window must outlive the catalogue.
  Catalogue(const ServiceParts& parts, std::shared_ptr<const channels::EnvConfigItem> env, std::string title,
            const StatusBoard& board, AppWindow& window);

  // The list: fetched and resolved by the first call, the stored one afterwards; sizes the window.
  AvailableApps Get();
  // The stored list, or null before the first Get has finished.
  std::shared_ptr<const AvailableApps> Stored() const;

 private:
  void recordSkippedApp(const AvailableApp& row) const;

  const ServiceParts& parts_;
  const std::shared_ptr<const channels::EnvConfigItem> env_;
  const std::string title_;
  const StatusBoard& board_;
  AppWindow& window_;

  mutable std::mutex mu_;
  std::shared_ptr<const AvailableApps> apps_;  // published once complete
};

}  // namespace kelvra::ui

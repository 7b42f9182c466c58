// The automatic install of the environment's default app when the installer starts.
#pragma once

#include <memory>
#include <string>

#include "channels/online.h"
#include "ui/operations.h"
#include "ui/service_parts.h"
#include "ui/status_board.h"

namespace kelvra::ui {

class StartupInstall {
 public:
  // `env` is the environment's entry (null: nothing to install). The parts, the board and the
  // operations must outlive this.
  StartupInstall(const ServiceParts& parts, std::shared_ptr<const channels::EnvConfigItem> env,
                 const StatusBoard& board, Operations& operations)
      : parts_(parts), env_(std::move(env)), board_(board), operations_(operations) {}

  // Installs the default app when the switch is on and it is missing or installed by the old setup
  // program. Runs on the caller's task.
  void Run();

 private:
  void clearStartupActivity(const std::string& appName, bool installed, bool canUpgrade) const;

  const ServiceParts& parts_;
  const std::shared_ptr<const channels::EnvConfigItem> env_;
  const StatusBoard& board_;
  Operations& operations_;
};

}  // namespace kelvra::ui

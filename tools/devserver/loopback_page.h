// The development server's page transport: the loopback HTTP bridge, serving until the program is
// told to stop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/http_bridge.h"
#include "ui/installer_session.h"

namespace kelvra::devserver {

class LoopbackPage final : public ui::PageTransport {
 public:
  // Serves on 127.0.0.1:`port` (0: any free port) with the per-run `token`. `serveUntilStopped` runs
  // while the page is served, with the page's events, and returns when the server is to end.
  LoopbackPage(int port, std::string token, std::function<void(shell::EventEmitter& events)> serveUntilStopped);

  // Listens, then prints "page: <address>" on standard output.
  base::Result<ui::OpenedPage> Open(const std::shared_ptr<shell::Dispatcher>& bridge,
                                                  const std::string& title) override;
  // Runs `serveUntilStopped`, then stops the bridge and the server.
  base::Status Run() override;
  // On standard error.
  bool ReportFailure(const base::Error& err) override;

 private:
  int port_;
  std::string token_;
  std::function<void(shell::EventEmitter&)> serveUntilStopped_;
  std::shared_ptr<shell::Dispatcher> bridge_;
  std::optional<shell::HttpBridge> server_;
};

}  // namespace kelvra::devserver

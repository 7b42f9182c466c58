/*
 * Adapts the loopback HTTP bridge to the session's page transport. Open starts the server and
 * returns its event emitter with no window; Run blocks in the callback and then shuts everything
 * down, so Open must succeed before Run is called.
 */
#include "devserver/loopback_page.h"

#include <cstdio>

#include "shell/page_files.h"

namespace kelvra::devserver {

LoopbackPage::LoopbackPage(int port, std::string token, std::function<void(shell::EventEmitter&)> serveUntilStopped)
    : port_(port), token_(std::move(token)), serveUntilStopped_(std::move(serveUntilStopped)) {}

base::Result<ui::OpenedPage> LoopbackPage::Open(const std::shared_ptr<shell::Dispatcher>& bridge,
                                                const std::string& /*title: no window*/) {
  bridge_ = bridge;
  server_.emplace(shell::HttpBridgeOptions{bridge, shell::EmbeddedPageFiles(), token_});
  if (auto started = server_->Start(port_); !started) return base::Fail(started.error());
  std::printf("page: %s\n", server_->PageUrl().c_str());
  std::fflush(stdout);
  return ui::OpenedPage{.events = server_->Events(), .window = nullptr};
}

// Needs a successful Open, because it dereferences server_ and bridge_. The bridge is stopped
// before the HTTP server once the callback returns.
base::Status LoopbackPage::Run() {
  serveUntilStopped_(*server_->Events());
  bridge_->Stop();
  server_->Stop();
  return {};
}

bool LoopbackPage::ReportFailure(const base::Error& err) {
  std::fprintf(stderr, "kelvra-devserver: %s\n", err.message().c_str());
  return true;
}

}  // namespace kelvra::devserver

// The installer's page transport: the desktop application with its one window, whose first page load
// finishes the start-up attempt.
#pragma once

#include <memory>

#include "shell/desktop.h"
#include "ui/installer_session.h"
#include "ui/web_runtime.h"

namespace kelvra::ui {

class WindowTransport final : public PageTransport {
 public:
  // `startup` must outlive the transport; it is finished by the page's first load, the window's
  // closing before that, or a failure to show the page. `host` answers what the window asks of the
  // machine (the runtime's records, the theme, the browser data's folder).
  WindowTransport(StartupAttempt& startup, shell::WindowHost host) : startup_(startup), host_(std::move(host)) {}

  // Creates the application around `bridge` and its one window, and starts loading the page.
  base::Result<OpenedPage> Open(const std::shared_ptr<shell::Dispatcher>& bridge,
                                              const std::string& title) override;
  // The message loop, until the window is closed; the application stops the bridge then.
  base::Status Run() override;
  // The start-up attempt's error dialog, while the page has not been shown.
  bool ReportFailure(const base::Error& err) override { return startup_.Fail(err); }

 private:
  StartupAttempt& startup_;
  shell::WindowHost host_;
  std::unique_ptr<shell::Application> app_;
};

}  // namespace kelvra::ui

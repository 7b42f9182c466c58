#include "ui/window_transport.h"

namespace kelvra::ui {
namespace {

constexpr const char* kApplicationName = "Kelvra Desktop Installer";
constexpr const char* kApplicationDescription = "Installs and Launches Kelvra Desktop Apps, Directly on Your Computer!";

}  // namespace

base::Result<OpenedPage> WindowTransport::Open(const std::shared_ptr<shell::Dispatcher>& bridge,
                                               const std::string& title) {
  auto app = shell::Application::Create({
      .name = kApplicationName,
      .description = kApplicationDescription,
      .service = bridge,
      .assets = shell::EmbeddedPageFiles(),
      .host = host_,
  });
  if (!app) return base::Fail(app.error());
  app_ = *std::move(app);
  app_->OnFirstLoad([&startup = startup_] { startup.PageShown(); });

  auto window = app_->CreateWindow({.title = title});
  if (!window) {
    app_.reset();  // gone before the error dialog, as after the loop
    return base::Fail(window.error());
  }
  return OpenedPage{.events = app_->Events(), .window = *std::move(window)};
}

base::Status WindowTransport::Run() {
  const base::Status ran = app_->Run();
  // The toolkit is taken down before the run's end; events sent later go nowhere.
  app_.reset();
  if (ran) startup_.Closed();  // only when the window closed before its page was shown
  return ran;
}

}  // namespace kelvra::ui

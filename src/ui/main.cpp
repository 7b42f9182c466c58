// The installer's entry: the fixed start-up sequence, run once per process.
#include <cstdio>
#include <memory>

#include "base/context.h"
#include "base/log.h"
#include "config/config.h"
#include "shell/desktop.h"
#include "shell/events.h"
#include "tracking/failure.h"
#include "tracking/tracking.h"
#include "ui/appinstallservice.h"
#include "ui/metrics.h"
#include "windows_utils/runtime_helpers.h"
#include "windows_utils/webview2utils.h"

namespace kelvra::ui {
namespace {

constexpr const char* kApplicationName = "Kelvra Desktop Installer";
constexpr const char* kApplicationDescription = "Installs and Launches Kelvra Desktop Apps, Directly on Your Computer!";

// Before the entry sequence: the event the page listens to, with its payload type.
void RegisterEvents() {
  shell::RegisteredEvents().Register<AppInstallationStatusUpdateEvent>(kAppInstallUpdateEvent);
}

// Creates the application and its one window around the service, and runs the message loop until
// the window is closed (steps 11 to 14). Page calls still running then are abandoned; the bridge keeps
// the service alive for them.
base::Status RunWindow(const std::shared_ptr<AppInstallService>& service) {
  auto bridge = std::make_shared<shell::Dispatcher>();
  bridge->KeepAlive(service);
  service->BindTo(*bridge);
  auto app = shell::Application::Create({
      .name = kApplicationName,
      .description = kApplicationDescription,
      .service = bridge,
      .assets = shell::EmbeddedPageFiles(),
  });
  if (!app) return base::Fail(app.error());

  auto window = (*app)->CreateWindow({.title = windowTitle()});
  if (!window) return base::Fail(window.error());
  service->SetWindow(*window);

  // Step 13, the automatic install of the default app, starts here with the install pipeline.

  return (*app)->Run();
}

// Step 17: delivers what is still queued, without a deadline. Nothing to do without a collector.
void DeliverQueuedTelemetry(const std::shared_ptr<metrics::Collector>& collector) {
  if (!collector) return;
  auto ctx = base::Context::Background();
  collector->Flush(ctx);
  collector->Close(ctx);
}

}  // namespace

int Main() {
  windows_utils::RedirectLoggingToOutputDebugString();

  if (!windows_utils::AcquireInstanceMutex()) {
    base::log::Info("Another installer instance is already running; exiting");
    return 0;
  }

  auto collector = newMetricsCollector();
  auto tracker = tracking::Tracker::New(collector, trackerConfig(collector.get()));

  auto startup = tracker.Start(tracking::StageStartup);
  if (auto err = windows_utils::EnsureWebview2IsInstalled(tracker)) {
    tracker.Finish(startup, tracking::StatusFailed,
                   {tracking::WithDetails(tracking::FailureDetails(err, tracking::StageStartup))});
    DeliverQueuedTelemetry(collector);
    return 1;
  }
  tracker.Finish(startup, tracking::StatusSucceeded);

  auto service = std::make_shared<AppInstallService>(tracker);
  if (auto ran = RunWindow(service); !ran) {
    base::log::Fatal("{}", ran.error().message());
    return 1;
  }

  DeliverQueuedTelemetry(collector);
  return 0;
}

}  // namespace kelvra::ui

int main() {
  kelvra::ui::RegisterEvents();
  return kelvra::ui::Main();
}

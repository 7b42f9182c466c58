// The installer's entry: the fixed start-up sequence, run once per process.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/context.h"
#include "base/json.h"
#include "base/log.h"
#include "config/config.h"
#include "platform/host_default.h"
#include "shell/desktop.h"
#include "shell/events.h"
#include "shell/window_host.h"
#include "tracking/redact.h"
#include "tracking/tracking.h"
#include "ui/appinstallservice.h"
#include "ui/machine_parts.h"
#include "ui/metrics.h"
#include "ui/web_runtime.h"
#include "windows_utils/runtime_helpers.h"
#ifdef _WIN32
#include "platform/windows/start/safe_start.h"
#endif

namespace kelvra::ui {
namespace {

constexpr const char* kApplicationName = "Kelvra Desktop Installer";
constexpr const char* kApplicationDescription = "Installs and Launches Kelvra Desktop Apps, Directly on Your Computer!";

// Before the entry sequence: the event the page listens to, with its payload type.
void RegisterEvents() {
  shell::RegisteredEvents().Register<AppInstallationStatusUpdateEvent>(kAppInstallUpdateEvent);
}

// Creates the application and its one window around the service, and runs the message loop until
// the window is closed (steps 11 to 14). The start-up attempt succeeds when the page is first shown.
// Page calls still running then are abandoned; the bridge keeps the service alive for them.
base::Status RunWindow(const std::shared_ptr<AppInstallService>& service,
                       const std::shared_ptr<shell::Dispatcher>& bridge, StartupAttempt& startup,
                       shell::WindowHost window_host) {
  bridge->KeepAlive(service);
  service->BindTo(*bridge);
  auto app = shell::Application::Create({
      .name = kApplicationName,
      .description = kApplicationDescription,
      .service = bridge,
      .assets = shell::EmbeddedPageFiles(),
      .host = std::move(window_host),
  });
  if (!app) return base::Fail(app.error());
  (*app)->OnFirstLoad([&startup] { startup.PageShown(); });

  auto window = (*app)->CreateWindow({.title = service->WindowTitle()});
  if (!window) return base::Fail(window.error());
  service->SetWindow(*window);
  service->SetEmitter([events = (*app)->Events()](const AppInstallationStatusUpdateEvent& event) {
    // One record per update, so a session can be followed from the debug log alone; error texts in
    // it may name the user's folders.
    base::log::Info("{} {}", kAppInstallUpdateEvent, tracking::RedactPII(base::ToJson(nlohmann::ordered_json(event))));
    events->Emit(kAppInstallUpdateEvent, event);
  });

  service->StartInstallDefaultAppAtStartup();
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
  // The machine is read here and handed on; the subsystems below ask nothing of it themselves.
  const platform::HostFacts& host = platform::DefaultHostFacts();
  tracking::ConfigureRedaction(host);  // before anything can be tracked
  windows_utils::RedirectLoggingToOutputDebugString();

  if (!windows_utils::AcquireInstanceMutex()) {
    base::log::Info("Another installer instance is already running; exiting");
    return 0;
  }

  auto collector = newMetricsCollector();
  auto tracker = tracking::Tracker::New(collector, trackerConfig(collector.get()));

  // The interface locale is settled once, here: the error dialog, the page and the manifest request
  // all use this one value for the whole run.
  const platform::Registry& registry = platform::DefaultRegistry();
  HostSettings settings = ReadHostSettings(host, registry);

  const MachineWebRuntime webRuntime(host, platform::DefaultWebRuntimeHost(), settings.uiLocale);
  StartupAttempt startup(tracker, webRuntime.Parts());
  if (!startup.EnsureWebRuntime()) {
    DeliverQueuedTelemetry(collector);
    return 1;
  }

  // The service's background work (catalogue tasks, operations, the automatic install) is abandoned
  // when the window closes, never cancelled: the process ends without waiting for it, and what it
  // started (a setup program, an uninstaller, a package deployment) runs on to its end. A pause
  // still cancels its own operation.
  auto service = std::make_shared<AppInstallService>(
      MachineServiceParts(host, registry, std::move(settings), tracker, base::Context::Background()));
  auto bridge = std::make_shared<shell::Dispatcher>();
  const auto ran = RunWindow(service, bridge, startup, shell::MachineWindowHost(host, registry));
  int code = 0;
  if (ran) {
    startup.Closed();  // only when the window closed before its page was shown
    DeliverQueuedTelemetry(collector);
  } else if (startup.Fail(ran.error())) {
    // The window or its page never showed: shown to the user and recorded like a missing runtime.
    DeliverQueuedTelemetry(collector);
    code = 1;
  } else {
    base::log::Fatal("{}", ran.error().message());
    code = 1;
  }

  // Page calls still running were abandoned when the window closed. They hold the service, but the
  // program's static objects (logs, registered events, libraries) would be torn down under them by a
  // normal exit, so the process ends here without running destructors.
  if (bridge->Running() > 0 || service->RunningTasks() > 0) {
    base::log::Info("Exiting with {} page calls and {} service tasks still running", bridge->Running(),
                    service->RunningTasks());
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace kelvra::ui

int main() {
#ifdef _WIN32
  // Before anything can load a library: none is taken from the program's folder (Downloads).
  kelvra::platform::windows::RestrictLibrarySearch();
#endif
  kelvra::ui::RegisterEvents();
  return kelvra::ui::Main();
}

// One installer run, built and ended in one place: the telemetry (collector and tracker), the settings
// read from the machine, the install service and its bridge, the automatic install, the closing
// delivery of telemetry and the rule for work still running at exit. The page reaches the service
// through a transport the program passes in: the desktop window, or the loopback HTTP bridge of the
// development server, so both programs run the same wiring.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "metrics/collector.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/window.h"
#include "tracking/tracking.h"
#include "ui/appinstallservice.h"

namespace kelvra::ui {

// Registers the events the page listens to, with their payload types. Once per process, before the
// first session.
void RegisterPageEvents();

// What a transport gives the session once the page is being served.
struct OpenedPage {
  std::shared_ptr<shell::EventEmitter> events;  // the page's events; never null
  std::shared_ptr<shell::Window> window;        // the page's window; null when there is none
};

// Carries the page to the service and back.
class PageTransport {
 public:
  virtual ~PageTransport() = default;

  // Starts serving the page with `bridge` bound to it; `title` names the window where there is one.
  virtual base::Result<OpenedPage> Open(const std::shared_ptr<shell::Dispatcher>& bridge,
                                                      const std::string& title) = 0;
  // Serves the page until the run ends (the window closes, the server is told to stop). The bridge
  // is stopped when it returns; page calls still running are abandoned, not waited for.
  virtual base::Status Run() = 0;
  // Tells the user that the page could not be served, from Open or Run. False when it is too late
  // for that (the page had been shown): the session then records the failure as the end of a broken
  // run, without delivering telemetry.
  virtual bool ReportFailure(const base::Error& err) = 0;
};

// The machine a session runs on. `host` and `registry` must outlive the session.
struct SessionMachine {
  const platform::HostFacts* host = nullptr;
  const platform::Registry* registry = nullptr;
  // The service's parts, from the settings read at start and the session's tracker.
  std::function<ServiceParts(HostSettings settings, tracking::Tracker tracker)> serviceParts;
};

struct SessionOptions {
  // Records lifecycle events with the installer's collector; without it the tracker records nothing.
  bool telemetry = true;
  // Starts the automatic install of the default app before the page is served (it still does nothing
  // while the build's switch is off).
  bool automaticInstall = true;
  // HOST[:PORT] of another Kelvra service than the environment's: the service's requests and the
  // collector's uploads go there. Empty: the environment's own.
  std::string serviceHost;
};

class InstallerSession {
 public:
  // Makes the collector (none when it cannot be made: the run goes on without telemetry) and the
  // tracker, and reads the host settings.
  InstallerSession(SessionMachine machine, SessionOptions options);
  InstallerSession(const InstallerSession&) = delete;
  InstallerSession& operator=(const InstallerSession&) = delete;
  ~InstallerSession();

  const tracking::Tracker& Tracker() const { return tracker_; }
  // The settings read at start; the interface locale in them holds for the whole run.
  const HostSettings& Settings() const { return settings_; }

  // Creates the service and its bridge, opens the page on `transport`, starts the automatic install
  // when asked, and serves until the transport's run ends; then delivers queued telemetry. Returns
  // the process's exit code: 0 after a normal end, 1 when the page could not be served (also when
  // another service host was asked for and the environment has no entry to take it). Once per
  // session.
  [[nodiscard]] int Run(PageTransport& transport);

  // Delivers what the collector still holds, without a deadline, and closes it; what the service does
  // not take stays in the offline queue for the next run. Nothing to do without a collector.
  void DeliverQueuedTelemetry();

  // Page calls and service tasks still running.
  std::size_t RunningWork() const;

  // Ends the run with `code`. Work still running (an install, a launch) is abandoned, never
  // cancelled: what it started runs on to its end. It holds the service, but a normal exit would tear
  // the program's static objects (logs, registered events, libraries) down under it, so while any
  // runs the process ends here without running destructors. Otherwise `code` is returned for main.
  [[nodiscard]] int Exit(int code);

 private:
  // Everything from the service's creation to the end of the transport's run.
  base::Status Serve(PageTransport& transport);

  const SessionMachine machine_;
  const SessionOptions options_;
  std::shared_ptr<metrics::Collector> collector_;  // null: no telemetry is delivered
  tracking::Tracker tracker_;                       // the null tracker without telemetry
  HostSettings settings_;
  std::shared_ptr<AppInstallService> service_;
  std::shared_ptr<shell::Dispatcher> bridge_;
};

// The service's emitter: one debug-log record per update, so that a run can be followed from the
// debug log alone (redacted: error texts in it may name the user's folders), then the event to the
// page.
checklist::StatusEmitter LoggedStatusEmitter(std::shared_ptr<shell::EventEmitter> events);

}  // namespace kelvra::ui

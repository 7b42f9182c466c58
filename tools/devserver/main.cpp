// kelvra-devserver: the installer page and the install service over loopback HTTP, for browsers in
// tests and for development. Never part of the installer.
//
//   kelvra-devserver [--port N] [--service-host HOST[:PORT]] [--auto-install] [--telemetry]
//
// --service-host points the service at another Kelvra service than the build's (a local one in tests);
// --auto-install starts the automatic install of the default app, as the installer does at start-up;
// --telemetry records lifecycle events with the installer's own collector (state folder under
// LOCALAPPDATA, uploads to the service host) and delivers what is queued when the server ends.
//
// Prints "page: <address>" (the address carries the per-run token) once it listens. Lines on standard
// input drive it: "emit <event> <json payload>" sends an event to the open pages, "quit" ends it.
// It also ends when standard input closes, or on SIGINT/SIGTERM.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "base/json.h"
#include "channels/online.h"
#include "config/config.h"
#include "platform/host_default.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/http_bridge.h"
#include "shell/page_files.h"
#include "tracking/redact.h"
#include "ui/appinstallservice.h"
#include "ui/machine_parts.h"
#include "ui/metrics.h"

namespace {

// Reads control lines until "quit" or the end of input, then asks the main thread to stop.
void ReadControl(kelvra::shell::EventEmitter& events, const std::atomic<bool>& stopping) {
  std::string buffer;
  while (!stopping) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (line == "quit") {
        kill(getpid(), SIGTERM);
        return;
      }
      if (line.starts_with("emit ")) {
        const std::size_t space = line.find(' ', 5);
        const std::string name = line.substr(5, space == std::string::npos ? std::string::npos : space - 5);
        auto payload = kelvra::base::ParseOrderedJson(space == std::string::npos ? "null" : line.substr(space + 1));
        if (!payload) {
          std::fprintf(stderr, "kelvra-devserver: payload of %s is not JSON: %s\n", name.c_str(),
                       payload.error().message().c_str());
          continue;
        }
        events.EmitEvent(name, *payload);
        std::printf("emitted %s\n", name.c_str());
        std::fflush(stdout);
        continue;
      }
      std::fprintf(stderr, "kelvra-devserver: unknown command: %s\n", line.c_str());
    }
  }
  if (!stopping) kill(getpid(), SIGTERM);
}

// The installer's collector for this machine; uploads go to the service host when one is given.
kelvra::base::Result<std::shared_ptr<kelvra::metrics::Collector>> NewCollector(
    const kelvra::platform::HostFacts& host, const std::string& serviceHost) {
  auto cfg = kelvra::ui::metricsConfig(kelvra::config::Environment(), host);
  if (!serviceHost.empty()) cfg.BaseURL = "https://" + serviceHost;
  return kelvra::metrics::Collector::New(std::move(cfg));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string serviceHost;
  bool autoInstall = false;
  bool telemetry = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--service-host" && i + 1 < argc) {
      serviceHost = argv[++i];
    } else if (arg == "--auto-install") {
      autoInstall = true;
    } else if (arg == "--telemetry") {
      telemetry = true;
    } else {
      std::fprintf(stderr,
                   "usage: kelvra-devserver [--port N] [--service-host HOST[:PORT]] [--auto-install] [--telemetry]\n");
      return 2;
    }
  }

  // Signals are taken by sigwait below, never by a handler, whatever thread they hit.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  kelvra::shell::RegisteredEvents().Register<kelvra::ui::AppInstallationStatusUpdateEvent>(
      kelvra::ui::kAppInstallUpdateEvent);

  auto token = kelvra::shell::NewToken();
  if (!token) {
    std::fprintf(stderr, "kelvra-devserver: %s\n", token.error().message().c_str());
    return 1;
  }
  // The machine is read here and handed on, as the installer's entry does. Without --telemetry the
  // service has the null tracker.
  const auto& host = kelvra::platform::DefaultHostFacts();
  kelvra::tracking::ConfigureRedaction(host);
  std::shared_ptr<kelvra::metrics::Collector> collector;
  kelvra::tracking::Tracker tracker;
  if (telemetry) {
    auto made = NewCollector(host, serviceHost);
    if (!made) {
      std::fprintf(stderr, "kelvra-devserver: telemetry: %s\n", made.error().message().c_str());
      return 1;
    }
    collector = *std::move(made);
    tracker = kelvra::tracking::Tracker::New(collector, kelvra::ui::trackerConfig(collector.get(), host));
  }
  // Service work still running when the server ends is abandoned, as the installer abandons it when
  // its window closes: never cancelled, so what it started runs on to its end. The interface locale is
  // settled once, as the installer does; the page and the manifest request share it.
  const kelvra::platform::Registry& registry = kelvra::platform::DefaultRegistry();
  auto parts = kelvra::ui::MachineServiceParts(host, registry, kelvra::ui::ReadHostSettings(host, registry), tracker,
                                               kelvra::base::Context::Background());
  if (!serviceHost.empty()) {
    auto entry = kelvra::channels::LookupEnvironment(kelvra::config::Environment());
    if (!entry) {
      std::fprintf(stderr, "kelvra-devserver: the build's environment has no entry\n");
      return 1;
    }
    auto local = std::make_shared<kelvra::channels::EnvConfigItem>(*entry);
    local->BaseApiUrl = serviceHost;
    parts.envEntry = std::move(local);
  }
  auto service = std::make_shared<kelvra::ui::AppInstallService>(std::move(parts));
  auto bridge = std::make_shared<kelvra::shell::Dispatcher>();
  bridge->KeepAlive(service);  // for calls still running when the server ends
  service->BindTo(*bridge);

  kelvra::shell::HttpBridge server({bridge, kelvra::shell::EmbeddedPageFiles(), *token});
  if (auto started = server.Start(port); !started) {
    std::fprintf(stderr, "kelvra-devserver: %s\n", started.error().message().c_str());
    return 1;
  }
  service->SetEmitter([events = server.Events()](const kelvra::ui::AppInstallationStatusUpdateEvent& event) {
    events->Emit(kelvra::ui::kAppInstallUpdateEvent, event);
  });
  if (autoInstall) service->StartInstallDefaultAppAtStartup();
  std::printf("page: %s\n", server.PageUrl().c_str());
  std::fflush(stdout);

  std::atomic<bool> stopping = false;
  std::thread control(ReadControl, std::ref(*server.Events()), std::cref(stopping));
  int signal = 0;
  sigwait(&signals, &signal);
  stopping = true;
  bridge->Stop();
  server.Stop();
  control.join();
  // What is still queued goes out now, as the installer delivers it when its window closes; what the
  // service does not take stays in the offline queue for the next run.
  if (collector) {
    const auto ctx = kelvra::base::Context::Background();
    collector->Flush(ctx);
    collector->Close(ctx);
  }
  // Service work still running (an install, a launch) is abandoned with the server; static objects
  // must not be torn down under it.
  if (bridge->Running() > 0 || service->RunningTasks() > 0) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

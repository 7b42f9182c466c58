// kelvra-devserver: the installer page and the install service over loopback HTTP, for browsers in
// tests and for development. Never part of the installer.
//
//   kelvra-devserver [--port N] [--service-host HOST[:PORT]] [--auto-install] [--telemetry]
//
// --service-host points the service at another Kelvra service than the build's (a local one in tests);
// --auto-install starts the automatic install of the default app, as the installer does at start-up;
// --telemetry records lifecycle events with the installer's own collector (state folder under
// LOCALAPPDATA, uploads to the service host) and delivers what is queued when the server ends; when
// the collector cannot be made, the server runs on without telemetry, as the installer does.
// Everything else is the installer's own session (ui/installer_session.h), debug records included.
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
#include <string>
#include <thread>

#include "base/json.h"
#include "devserver/loopback_page.h"
#include "shell/events.h"
#include "shell/http_bridge.h"
#include "ui/installer_session.h"
#include "ui/machine_parts.h"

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

  kelvra::ui::RegisterPageEvents();

  auto token = kelvra::shell::NewToken();
  if (!token) {
    std::fprintf(stderr, "kelvra-devserver: %s\n", token.error().message().c_str());
    return 1;
  }
  // The installer's own session; without --telemetry its tracker records nothing.
  kelvra::ui::InstallerSession session(
      kelvra::ui::ThisMachine(), {.telemetry = telemetry, .automaticInstall = autoInstall, .serviceHost = serviceHost});

  kelvra::devserver::LoopbackPage page(port, *std::move(token), [&signals](kelvra::shell::EventEmitter& events) {
    std::atomic<bool> stopping = false;
    std::thread control(ReadControl, std::ref(events), std::cref(stopping));
    int signal = 0;
    sigwait(&signals, &signal);
    stopping = true;
    control.join();
  });
  // Work still running when the server ends is abandoned with it, as the installer abandons it when
  // its window closes.
  return session.Exit(session.Run(page));
}

// kelvra-service: a local stand-in of the Kelvra web service for development and end-to-end tests on
// a machine without network. Never part of the installer.
//
//   kelvra-service --state DIR [--port N] [--environment dev|prod|stg] [--api-key KEY]
//
// Prints "kelvra-service: listening on https://127.0.0.1:<port>" once it accepts connections and
// serves until SIGINT or SIGTERM (exit 0). Clients trust DIR/ca.pem.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "dev_pki/dev_pki.h"
#include "kelvra_service/catalogue.h"
#include "kelvra_service/options.h"
#include "kelvra_service/service.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvra;

// A reused certificate must stay valid at least this long; otherwise a new set is made.
constexpr std::chrono::hours kRenewMargin{24 * 7};
constexpr std::chrono::hours kValidity{24 * 365};

int Fail(const std::string& message) {
  std::fprintf(stderr, "kelvra-service: %s\n", message.c_str());
  return 1;
}

// kelvra-sim-setup is built beside this program.
base::Result<fs::path> SimSetupPath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail(base::New("cannot find this program's own path: " + ec.message()));
  fs::path sim_setup = self.parent_path() / "kelvra-sim-setup";
  if (::access(sim_setup.c_str(), X_OK) != 0)
    return base::Fail(base::New(sim_setup.string() + " is missing or not executable"));
  return sim_setup;
}

// The CA and server certificate in `dir`, made on first use and reused while they stay valid. The
// address is also named as a DNS name: Wine's certificate check (the installer under Wine) matches a
// host only against DNS names, where Windows and OpenSSL also match the IP address entry.
base::Result<dev_pki::PkiFiles> EnsurePki(const fs::path& dir) {
  const dev_pki::PkiFiles files = dev_pki::PkiFilesIn(dir);
  if (dev_pki::PkiUsable(files, kRenewMargin)) return files;
  auto written = dev_pki::WritePki(files, {.ca_name = "Kelvra Local Service CA",
                                           .dns_names = {"localhost", "127.0.0.1"},
                                           .validity = kValidity});
  if (!written) return base::Fail(written.error());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = kelvra_service::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "kelvra-service: %s\n%s\n", options.error().message().c_str(), kelvra_service::kUsage);
    return 2;
  }
  std::error_code ec;
  fs::create_directories(options->state_dir, ec);
  if (ec) return Fail("cannot create " + options->state_dir.string() + ": " + ec.message());

  auto sim_setup = SimSetupPath();
  if (!sim_setup) return Fail(sim_setup.error().message());
  auto pki = EnsurePki(options->state_dir);
  if (!pki) return Fail(pki.error().message());
  std::string windows_setup;
  if (!options->windows_setup.empty()) {
    std::ifstream in(options->windows_setup, std::ios::binary);
    windows_setup.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Fail("cannot read " + options->windows_setup.string());
    if (windows_setup.empty()) return Fail(options->windows_setup.string() + " is missing or empty");
  }
  auto catalogue = kelvra_service::Catalogue::Build(options->environment, *sim_setup, windows_setup);
  if (!catalogue) return Fail(catalogue.error().message());

  // SIGINT and SIGTERM are taken by sigwait below, never by a worker thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto service = kelvra_service::Service::Create(
      {.state_dir = options->state_dir, .server_cert = pki->server_cert, .server_key = pki->server_key,
       .api_key = options->api_key},
      std::move(*catalogue));
  if (!service) return Fail(service.error().message());
  auto port = (*service)->Bind(options->port);
  if (!port) return Fail(port.error().message());

  std::atomic<bool> serve_failed{false};
  std::thread loop([&] {
    if (!(*service)->Serve()) {
      serve_failed = true;
      ::kill(::getpid(), SIGTERM);  // wakes the main thread
    }
  });
  // The line promises an accepting server, and a stop signal is only heard by a running loop.
  for (int i = 0; i < 5000 && !(*service)->Running() && !serve_failed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("kelvra-service: listening on https://127.0.0.1:%d\n", *port);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*service)->Stop();
  loop.join();
  service->reset();
  if (serve_failed) return Fail("serving stopped unexpectedly");
  return 0;
}

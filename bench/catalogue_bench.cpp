// How long the catalogue takes when every icon answers after 200 ms, over loopback HTTPS, for
// manifests of 1, 10, 50 and 200 apps. Icons are fetched side by side, so the list should arrive
// after about one manifest request plus one icon: the goal is at most 1.3 x (manifest + one icon).
// Also prints the peak thread count and peak resident memory of the process.
//
// Usage: bench_catalogue [--reps N] [--sizes 1,10,50,200] [--shallow-backlog] [--plain-icons]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "channels/manifest.h"
#include "installer_utils/artifact_digest.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/sim_registry.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "ui/appinstallservice.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/powershell_runner.h"

namespace {

using namespace kelvra;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr auto kIconDelay = std::chrono::milliseconds(200);
constexpr double kGoalFactor = 1.3;

// A field of /proc/self/status in kB (VmHWM) or as a count (Threads).
long ProcStatus(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// Samples the thread count while alive and keeps the highest.
class ThreadPeak {
 public:
  ThreadPeak() : sampler_([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        long n = ProcStatus("Threads");
        long seen = peak_.load();
        while (n > seen && !peak_.compare_exchange_weak(seen, n)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }) {}
  long Peak() const { return peak_.load(); }
  void Reset() { peak_.store(0); }

 private:
  std::atomic<long> peak_{0};
  std::jthread sampler_;
};

std::string Sha512Base64(std::string_view data) {
  return installer_utils::sha512Base64(platform::Sha512::Of(data));
}

nlohmann::json Manifest(int apps, const testing::LoopbackServer& server) {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < apps; ++i) {
    const std::string name = "App " + std::to_string(i);
    entries.push_back({{"platform", "win32"},
                       {"architecture", "x64"},
                       {"appVersion", "2.0.0"},
                       {"appId", "app" + std::to_string(i)},
                       {"appName", name},
                       {"appByline", "Byline"},
                       {"launchUrl", "kelvra-bench://open"},
                       {"appIconURL", server.Url("/icons/" + std::to_string(i) + ".png")},
                       {"msixDownloadUrl", "https://cdn.invalid/app.msix"},
                       {"msixSize", 1000},
                       {"msixSha512", Sha512Base64(name)}});
  }
  return {{"type", "supported"}, {"apps", entries}};
}

// cpp-httplib listens with a backlog of 5 (compiled into its library): a burst of connections beyond
// that loses SYNs, which the client resends only after a second. A real icon host has a deep backlog,
// so the loopback server's listening socket is given one too (listen again updates it).
bool DeepenListenBacklog(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in addr{};
    socklen_t addrLen = sizeof addr;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == port)
      return ::listen(fd, 1024) == 0;
  }
  return false;
}

// The kernel's count of connections dropped because a listen queue was full.
long ListenOverflows() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (!names.starts_with("TcpExt:")) continue;
    std::stringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenOverflows") return std::atol(value.c_str());
  }
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::vector<int> sizes{1, 10, 50, 200};
  bool deepBacklog = true, plainIcons = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (flag == "--shallow-backlog") {
      deepBacklog = false;
    } else if (flag == "--plain-icons") {
      plainIcons = true;
    } else if (flag == "--reps") {
      reps = std::max(1, std::atoi(value));
      ++i;
    } else if (flag == "--sizes") {
      sizes.clear();
      std::stringstream list(value);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
      ++i;
    }
  }

  testing::TestPki pki;
  if (!pki.ok()) {
    std::fprintf(stderr, "certificate authority: %s\n", pki.error().c_str());
    return 1;
  }
  testing::ScopedEnv ca("CURL_CA_BUNDLE", pki.ca_cert().c_str()), ssl("SSL_CERT_FILE", pki.ca_cert().c_str());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);

  testing::LoopbackServer server(pki.server_cert(), pki.server_key());
  // Icons come from a host of their own, as from a CDN; plain HTTP shows what TLS costs.
  std::unique_ptr<testing::LoopbackServer> iconServer =
      plainIcons ? std::make_unique<testing::LoopbackServer>()
                 : std::make_unique<testing::LoopbackServer>(pki.server_cert(), pki.server_key());
  // Enough server threads that no icon waits for another one's 200 ms: the server is not what is measured.
  iconServer->server().new_task_queue = [] { return new httplib::ThreadPool(256); };
  std::mutex manifestMu;
  std::string manifestBody;
  server.server().Post("/api/v3/getDesktopInstallerManifest", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(manifestMu);
    res.set_content(manifestBody, "application/json");
  });
  const std::string icon(16 << 10, 'i');
  const std::string iconURI = "data:image/png;base64," + base::EncodeBase64(icon);
  std::mutex arrivalsMu;
  std::vector<Clock::time_point> arrivals;  // of icon requests, to see how fast the client opens them
  iconServer->server().Get(R"(/icons/(.+))", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lk(arrivalsMu);
      arrivals.push_back(Clock::now());
    }
    std::this_thread::sleep_for(kIconDelay);
    res.set_content(icon, "image/png");
  });
  if (!server.Start() || !iconServer->Start()) {
    std::fprintf(stderr, "loopback server did not start\n");
    return 1;
  }
  if (deepBacklog && !DeepenListenBacklog(iconServer->port())) std::fprintf(stderr, "could not deepen the listen backlog\n");

  auto env = std::make_shared<channels::EnvConfigItem>(*channels::LookupEnvironment("prod"));
  env->BaseApiUrl = "127.0.0.1:" + std::to_string(server.port());
  testing::FakeHost host;
  host.ui_languages = std::vector<std::string>{"en-US"};
  // An empty simulated machine answers the rows' installed-state look-ups: its registry file and the
  // PowerShell emulator, first on PATH.
  testing::TempDir machineRoot("kelvra-bench-machine");
  const std::string registryPath = (machineRoot.path() / "registry.json").string();
  const char* path = std::getenv("PATH");
  testing::ScopedEnv registryVar(platform::kSimRegistryVariable, registryPath.c_str()),
      pathVar("PATH", (std::string(KELVRA_POWERSHELL_EMULATOR_DIR) + ":" + (path ? path : "")).c_str());
  const auto registry = platform::NewFileRegistry(registryPath);
  const windows_utils::PowerShellRunner powershell(platform::DefaultProcessLauncher());
  const platform::HttpClientFactory newClient = [] { return platform::NewHttpClient(); };

  ThreadPeak threads;
  const long threadsAtStart = ProcStatus("Threads");
  std::printf("icons answer after %lld ms; each figure the median of %d runs, each run with fresh clients\n",
              static_cast<long long>(kIconDelay.count()), reps);
  std::printf("%5s %12s %10s %12s %12s %8s\n", "apps", "manifest ms", "icon ms", "list ms", "goal ms", "result");
  bool allMet = true;
  const long overflowsAtStart = ListenOverflows();
  for (int apps : sizes) {
    {
      std::lock_guard lk(manifestMu);
      manifestBody = Manifest(apps, *iconServer).dump();
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak resident memory (VmHWM)
    std::vector<double> manifestTimes, iconTimes, listTimes, cpuTimes, firstArrivals, lastArrivals, extraThreads;
    for (int r = 0; r < reps; ++r) {
      auto t0 = Clock::now();
      auto manifest = channels::GetDesktopInstallers(*env, base::Context::Background(), newClient, host, "en-US");
      manifestTimes.push_back(Ms(Clock::now() - t0).count());
      if (!manifest) {
        std::fprintf(stderr, "manifest: %s\n", manifest.error().message().c_str());
        return 1;
      }

      auto iconClient = platform::NewHttpClient();
      t0 = Clock::now();
      auto one = iconClient->Fetch(base::Context::Background(), {.url = iconServer->Url("/icons/one.png")});
      iconTimes.push_back(Ms(Clock::now() - t0).count());
      if (!one || one->head.status != 200) {
        std::fprintf(stderr, "icon request failed\n");
        return 1;
      }

      const ui::ServiceParts parts{
          .environment = "prod",
          .envEntry = env,
          .machine =
              ui::MachineParts{
                  .hostFacts = host,
                  .newHttpClient = newClient,
                  .httpClient = platform::NewHttpClient(),
                  .installedApps = std::make_shared<windows_utils::InstalledApps>(*registry, powershell),
                  .downloadFolder = (machineRoot.path() / "downloads").string(),
                  .powershell = powershell,
                  .processes = platform::DefaultProcessTable(),
                  .launcher = platform::DefaultProcessLauncher(),
                  .registry = *registry,
              },
      };
      auto service = std::make_shared<ui::AppInstallService>(parts);
      {
        std::lock_guard lk(arrivalsMu);
        arrivals.clear();
      }
      const long threadsBefore = ProcStatus("Threads");
      threads.Reset();
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      t0 = Clock::now();
      const ui::AvailableApps answer = service->GetAvailableApps();
      listTimes.push_back(Ms(Clock::now() - t0).count());
      getrusage(RUSAGE_SELF, &after);
      const auto cpu = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
      };
      cpuTimes.push_back(cpu(after) - cpu(before));
      extraThreads.push_back(static_cast<double>(threads.Peak() - threadsBefore));
      {
        std::lock_guard lk(arrivalsMu);
        if (!arrivals.empty()) {
          const auto [first, last] = std::minmax_element(arrivals.begin(), arrivals.end());
          firstArrivals.push_back(Ms(*first - t0).count());
          lastArrivals.push_back(Ms(*last - t0).count());
        }
      }
      const bool complete = answer.apps && static_cast<int>(answer.apps->size()) == apps &&
                            std::all_of(answer.apps->begin(), answer.apps->end(),
                                        [&](const ui::AvailableApp& row) { return row.iconSrc == iconURI; });
      if (!complete) {
        std::fprintf(stderr, "the list is not complete (%s)\n", answer.errorMessage.c_str());
        return 1;
      }
    }
    const double manifestMs = Median(manifestTimes), iconMs = Median(iconTimes), listMs = Median(listTimes);
    const double goal = kGoalFactor * (manifestMs + iconMs);
    const bool met = listMs <= goal;
    allMet = allMet && met;
    std::printf("%5d %12.1f %10.1f %12.1f %12.1f %8s   icons reached the server %.0f..%.0f ms in; cpu %.0f ms; +%.0f threads at peak; "
                "peak memory %.1f MiB\n",
                apps, manifestMs, iconMs, listMs, goal, met ? "met" : "MISSED", Median(firstArrivals),
                Median(lastArrivals), Median(cpuTimes), Median(extraThreads),
                ProcStatus("VmHWM") / 1024.0);
  }
  std::printf("threads: %ld before the first run; the peak is sampled every 2 ms during each list call\n",
              threadsAtStart);
  std::printf("listen queue overflows during the runs (whole machine): %ld\n", ListenOverflows() - overflowsAtStart);
  return allMet ? 0 : 2;
}

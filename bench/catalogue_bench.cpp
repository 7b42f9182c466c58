// How long the catalogue takes when every icon (1 KiB) answers after 200 ms, over loopback HTTPS, for
// manifests of 1 to 20,000 apps, and what it costs the process in threads and memory. Icons are all
// in flight at once, so up to 1,000 apps the list should arrive after about one manifest request plus
// one icon: the goal is at most 1.3 x (manifest + one icon). At every size the call may add at most
// 16 threads to those the process had before it, and at 20,000 apps at most 128 MiB to its resident
// memory. The icon host is an HTTP/2 server in a process of its own (bench/h2_icon_server.mjs, on
// Node.js); --http1-icons serves them over HTTP/1.1 from this process instead, one connection per
// icon in flight.
//
// Usage: bench_catalogue [--reps N] [--sizes 1,10,50,200,1000,20000] [--http1-icons]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <functional>
#include <fstream>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "bench_table.h"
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
constexpr std::size_t kIconBytes = 1024;
constexpr double kGoalFactor = 1.3;
constexpr int kTimeGoalUpTo = 1000;       // apps; beyond, the list takes as long as the icons' rounds
constexpr long kThreadGoal = 16;          // threads above those before the call
constexpr double kMemoryGoalMiB = 128;    // resident memory above that before the call, at 20,000 apps
constexpr int kMemoryGoalApps = 20000;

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

nlohmann::json Manifest(int apps, const std::function<std::string(const std::string&)>& iconUrl) {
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
                       {"appIconURL", iconUrl("/icons/" + std::to_string(i) + ".png")},
                       {"msixDownloadUrl", "https://cdn.invalid/app.msix"},
                       {"msixSize", 1000},
                       {"msixSha512", Sha512Base64(name)}});
  }
  return {{"type", "supported"}, {"apps", entries}};
}

// The HTTP/2 icon host: a child process that prints its port and serves until its standard input
// closes, which happens when this object goes, or with this process.
class IconHost {
 public:
  IconHost(const std::string& cert, const std::string& key) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::string script = std::string(KELVRA_BENCH_DIR) + "/h2_icon_server.mjs";
    const std::string delay = std::to_string(kIconDelay.count()), bytes = std::to_string(kIconBytes);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), delay.c_str(), bytes.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (pid_ < 0) {
      ::close(out[0]);
      return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~IconHost() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  IconHost(const IconHost&) = delete;
  IconHost& operator=(const IconHost&) = delete;

  int port() const { return port_; }  // 0: it did not start
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  std::vector<int> sizes{1, 10, 50, 200, 1000, 20000};
  bool http1Icons = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (flag == "--http1-icons") {
      http1Icons = true;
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
  ::signal(SIGPIPE, SIG_IGN);

  testing::TestPki pki;
  if (!pki.ok()) {
    std::fprintf(stderr, "certificate authority: %s\n", pki.error().c_str());
    return 1;
  }
  testing::ScopedEnv ca("CURL_CA_BUNDLE", pki.ca_cert().c_str()), ssl("SSL_CERT_FILE", pki.ca_cert().c_str());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);

  testing::LoopbackServer server(pki.server_cert(), pki.server_key());
  std::mutex manifestMu;
  std::string manifestBody;
  server.server().Post("/api/v3/getDesktopInstallerManifest", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(manifestMu);
    res.set_content(manifestBody, "application/json");
  });
  const std::string icon(kIconBytes, 'i');
  const std::string iconURI = "data:image/png;base64," + base::EncodeBase64(icon);

  // The icon host: HTTP/2 in a process of its own, or HTTP/1.1 in this one with a server thread per
  // connection the client may open (a real host serves that many without a thread each).
  std::unique_ptr<IconHost> h2Icons;
  std::unique_ptr<testing::LoopbackServer> h1Icons;
  std::function<std::string(const std::string&)> iconUrl;
  if (http1Icons) {
    h1Icons = std::make_unique<testing::LoopbackServer>(pki.server_cert(), pki.server_key());
    h1Icons->server().new_task_queue = [] {
      return new httplib::ThreadPool(platform::BatchOptions{}.max_connections + 16);
    };
    h1Icons->server().Get(R"(/icons/(.+))", [&](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(kIconDelay);
      res.set_content(icon, "image/png");
    });
    if (!h1Icons->Start()) {
      std::fprintf(stderr, "loopback icon server did not start\n");
      return 1;
    }
    iconUrl = [&](const std::string& path) { return h1Icons->Url(path); };
  } else {
    h2Icons = std::make_unique<IconHost>(pki.server_cert().string(), pki.server_key().string());
    if (!h2Icons->port()) {
      std::fprintf(stderr, "the HTTP/2 icon host (node bench/h2_icon_server.mjs) did not start\n");
      return 1;
    }
    iconUrl = [&](const std::string& path) { return h2Icons->Url(path); };
  }
  if (!server.Start()) {
    std::fprintf(stderr, "loopback server did not start\n");
    return 1;
  }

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
  std::printf("Icons of %zu bytes answer after %lld ms over %s; each figure the median of %d runs (at most 2 at "
              "20,000 apps), each run with fresh clients; load average %s.\n\n",
              kIconBytes, static_cast<long long>(kIconDelay.count()),
              http1Icons ? "HTTP/1.1 (one connection per icon in flight)" : "HTTP/2", reps,
              bench::LoadAverage().c_str());
  std::vector<bench::Row> rows;
  std::vector<std::string> notes;
  bool allMet = true;
  for (int apps : sizes) {
    {
      std::lock_guard lk(manifestMu);
      manifestBody = Manifest(apps, iconUrl).dump();
    }
    std::vector<double> manifestTimes, iconTimes, listTimes, cpuTimes, extraThreads, extraMemory;
    const int runs = apps >= kMemoryGoalApps ? std::min(reps, 2) : reps;
    std::vector<double> manifestMemory;
    for (int r = 0; r < runs; ++r) {
      ::malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";
      const long manifestMemoryBefore = ProcStatus("VmRSS");
      auto t0 = Clock::now();
      auto manifest = channels::GetDesktopInstallers(*env, base::Context::Background(), newClient, host, "en-US");
      manifestTimes.push_back(Ms(Clock::now() - t0).count());
      manifestMemory.push_back((ProcStatus("VmHWM") - manifestMemoryBefore) / 1024.0);
      if (!manifest) {
        std::fprintf(stderr, "manifest: %s\n", manifest.error().message().c_str());
        return 1;
      }
      manifest = {};

      auto iconClient = platform::NewHttpClient();
      t0 = Clock::now();
      auto one = iconClient->Fetch(base::Context::Background(), {.url = iconUrl("/icons/one.png")});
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
      // The heap freed by the runs before goes back to the system first, so that the call's peak counts
      // what it needs rather than reusing what an earlier run left resident.
      ::malloc_trim(0);
      std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak resident memory (VmHWM)
      const long memoryBefore = ProcStatus("VmRSS");
      const long threadsBefore = ProcStatus("Threads");
      threads.Reset();
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      t0 = Clock::now();
      const ui::AvailableApps answer = service->GetAvailableApps();
      listTimes.push_back(Ms(Clock::now() - t0).count());
      getrusage(RUSAGE_SELF, &after);
      extraMemory.push_back((ProcStatus("VmHWM") - memoryBefore) / 1024.0);
      const auto cpu = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
      };
      cpuTimes.push_back(cpu(after) - cpu(before));
      extraThreads.push_back(static_cast<double>(threads.Peak() - threadsBefore));
      const bool complete = answer.apps && static_cast<int>(answer.apps->size()) == apps &&
                            std::all_of(answer.apps->begin(), answer.apps->end(),
                                        [&](const ui::AvailableApp& row) { return row.iconSrc == iconURI; });
      if (!complete) {
        std::fprintf(stderr, "the list is not complete (%s)\n", answer.errorMessage.c_str());
        return 1;
      }
    }
    const double manifestMs = Median(manifestTimes), iconMs = Median(iconTimes), listMs = Median(listTimes);
    const std::string name = fmt::format("{} apps", apps);
    if (apps <= kTimeGoalUpTo) {
      const double goal = kGoalFactor * (manifestMs + iconMs);
      const bool met = listMs <= goal;
      allMet = allMet && met;
      rows.push_back({"list, " + name, fmt::format("{:.0f} ms (manifest {:.0f} + icon {:.0f})", listMs, manifestMs, iconMs),
                      fmt::format("<= {:.0f} ms", goal), bench::Verdict(met)});
    } else {
      rows.push_back({"list, " + name, fmt::format("{:.0f} ms (manifest {:.0f} + icon {:.0f})", listMs, manifestMs, iconMs),
                      "-", "-"});
    }
    const double extra = Median(extraThreads);
    allMet = allMet && extra <= kThreadGoal;
    rows.push_back({"threads above idle, " + name, fmt::format("+{:.0f}", extra), fmt::format("<= +{}", kThreadGoal),
                    bench::Verdict(extra <= kThreadGoal)});
    const double memory = Median(extraMemory);
    if (apps >= kMemoryGoalApps) {
      allMet = allMet && memory <= kMemoryGoalMiB;
      rows.push_back({"peak memory above idle, " + name, fmt::format("+{:.1f} MiB", memory),
                      fmt::format("<= +{:.0f} MiB", kMemoryGoalMiB), bench::Verdict(memory <= kMemoryGoalMiB)});
    } else {
      rows.push_back({"peak memory above idle, " + name, fmt::format("+{:.1f} MiB", memory), "-", "-"});
    }
    notes.push_back(fmt::format("{}: cpu {:.0f} ms in the list call; the manifest request alone peaks at +{:.1f} MiB",
                                name, Median(cpuTimes), Median(manifestMemory)));
  }
  bench::PrintTable(rows);
  std::printf("\n");
  for (const auto& note : notes) std::printf("- %s\n", note.c_str());
  return allMet ? 0 : 2;
}

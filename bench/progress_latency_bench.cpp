// The progress latency of an MSIX install through the install service: from the moment the PowerShell
// emulator writes a "PROGRESS" line to the moment the service hands the matching "appInstallUpdate"
// event to its emitter. The goal is a median under 5 ms.
//
// The emulator is another process, so both ends read CLOCK_MONOTONIC, one clock for the whole machine:
// with KELVRA_PS_PROGRESS_CLOCK set, the emulator appends "<percent> <ns>" to that file just before it
// writes each line, and the emitter here reads the clock as each event arrives. Lines and events are
// paired by install and percentage (the percentages of one install only rise). The emulator's slow_ms
// spaces the lines out, so that each is measured alone rather than queued behind the one before.
//
// Usage: bench_progress_latency [--installs N] [--slow-ms M] [--package-kib K]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_table.h"
#include "ui/simulated_machine.h"

namespace {

using namespace kelvra;
using ui::testing::SimulatedMachine;

constexpr double kMedianGoalMs = 5.0;
constexpr auto kInstallLimit = std::chrono::seconds(60);

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The first time each (app, percentage) reached the emitter.
class EventTimes {
 public:
  checklist::StatusEmitter Emitter() {
    return [this](const checklist::AppInstallationStatusUpdateEvent& e) {
      const std::int64_t now = MonotonicNs();
      if (!e.installationStatus || e.installationStatus->installationPercentage < 0) return;
      std::lock_guard lk(mu_);
      times_.try_emplace({e.appName, e.installationStatus->installationPercentage}, now);
    };
  }
  std::optional<std::int64_t> Find(const std::string& app, int percent) const {
    std::lock_guard lk(mu_);
    auto it = times_.find({app, percent});
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int>, std::int64_t> times_;
};

// The "<percent> <ns>" lines the emulator wrote; the file is emptied for the next install.
std::vector<std::pair<int, std::int64_t>> TakeLineTimes(const std::string& path) {
  std::vector<std::pair<int, std::int64_t>> out;
  {
    std::ifstream in(path);
    int percent = 0;
    long long ns = 0;
    while (in >> percent >> ns) out.emplace_back(percent, ns);
  }
  std::ofstream(path, std::ios::trunc);
  return out;
}

// A package of about `bytes`, padded with a comment so that its download gives many progress lines.
std::string PaddedPackage(const std::string& name, const std::string& displayName, std::size_t bytes) {
  std::string doc = ui::testing::PackageDocument(name, "1.0.0.0", displayName);
  const std::size_t end = doc.rfind("</Package>");
  doc.insert(end, "<!--" + std::string(bytes > doc.size() ? bytes - doc.size() : 0, 'p') + "-->\n");
  return doc;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

int Benchmark(int installs, int slowMs, std::size_t packageBytes) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);
  SimulatedMachine machine;
  if (!machine.ok()) {
    std::fprintf(stderr, "the simulated machine did not start\n");
    return 1;
  }
  const std::string clockPath = (machine.root() / "progress-clock.txt").string();
  kelvra::testing::ScopedEnv clockVar("KELVRA_PS_PROGRESS_CLOCK", clockPath.c_str());
  machine.SetFaults({{"add", {{"slow_ms", slowMs}}}});

  std::vector<ui::AvailableApp> rows;
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < installs; ++i) {
    channels::DesktopInstallerApp e;
    e.Platform = "win32";
    e.Architecture = "x64";
    e.AppVersion = "1.0.0";
    e.AppName = "Bench " + std::to_string(i);
    e.AppId = "bench-" + std::to_string(i);
    e.LaunchUrl = "kelvra-bench://open";
    const std::string doc = PaddedPackage("Kelvra.Bench" + std::to_string(i), e.AppName, packageBytes);
    e.MsixDownloadUrl = machine.ServeFile("bench-" + std::to_string(i) + ".msix", doc);
    e.MsixSize = static_cast<std::int64_t>(doc.size());
    e.MsixSha512 = ui::testing::Sha512Base64(doc);
    entries.push_back({{"platform", e.Platform}, {"architecture", e.Architecture}, {"appVersion", e.AppVersion},
                       {"appId", e.AppId}, {"appName", e.AppName}, {"launchUrl", e.LaunchUrl},
                       {"msixDownloadUrl", e.MsixDownloadUrl}, {"msixSize", e.MsixSize},
                       {"msixSha512", e.MsixSha512}});
    ui::AvailableApp row;
    row.appName = e.AppName;
    row.metadata = e;
    row.appInstallationStatus = std::make_shared<checklist::StatusRecord>(checklist::AppInstallationStatus{
        .nextVersion = e.AppVersion, .canUpgrade = true, .installationPercentage = -1});
    rows.push_back(std::move(row));
  }
  machine.SetManifest({{"type", "supported"}, {"apps", entries}});

  EventTimes events;
  auto service = std::make_shared<ui::AppInstallService>(machine.Parts());
  service->SetEmitter(events.Emitter());

  const std::string loadBefore = bench::LoadAverage();
  std::vector<double> latencies;
  int lines = 0;
  double max = -1;
  int maxPercent = -1;  // the line of the largest latency: shows whether one kind of line is slow
  for (const auto& row : rows) {
    std::fprintf(stderr, "installing %s...\n", row.appName.c_str());
    service->InstallOrUpgradeApp(row, "single_app");
    if (!service->WaitForTasks(kInstallLimit)) {
      std::fprintf(stderr, "the install of %s did not end within %lld s\n", row.appName.c_str(),
                   static_cast<long long>(kInstallLimit.count()));
      return 1;
    }
    const auto status = row.appInstallationStatus->Get();
    if (!status.isInstalled) {
      std::fprintf(stderr, "%s was not installed (%s)\n", row.appName.c_str(), status.statusMessageKey.c_str());
      return 1;
    }
    for (const auto& [percent, written] : TakeLineTimes(clockPath)) {
      ++lines;
      const auto sent = events.Find(row.appName, percent);
      if (!sent) continue;
      latencies.push_back(static_cast<double>(*sent - written) / 1e6);
      if (latencies.back() > max) {
        max = latencies.back();
        maxPercent = percent;
      }
    }
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no progress line reached the emitter\n");
    return 1;
  }

  const double median = Percentile(latencies, 0.5), p90 = Percentile(latencies, 0.9);
  std::vector<bench::Row> table;
  table.push_back({"median, line written to event sent", fmt::format("{:.2f} ms", median),
                   fmt::format("< {:.0f} ms", kMedianGoalMs), bench::Verdict(median < kMedianGoalMs)});
  table.push_back({"p90", fmt::format("{:.2f} ms", p90), "", ""});
  table.push_back({"max", fmt::format("{:.2f} ms (a {} % line)", max, maxPercent), "", ""});
  table.push_back({"samples (lines with an event / lines)", fmt::format("{} / {}", latencies.size(), lines),
                   "every line", bench::Verdict(static_cast<int>(latencies.size()) == lines)});
  std::printf("%d MSIX installs of %zu KiB packages, progress lines %d ms apart. Load average %s before, %s "
              "after; %u cores.\n\n",
              installs, packageBytes / 1024, slowMs, loadBefore.c_str(), bench::LoadAverage().c_str(),
              std::thread::hardware_concurrency());
  bench::PrintTable(table);
  return median < kMedianGoalMs ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int installs = 10, slowMs = 20, packageKiB = 1024;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (flag == "--installs" && value >= 1 && value <= 1000) {
      installs = value;
    } else if (flag == "--slow-ms" && value >= 0 && value <= 10000) {
      slowMs = value;
    } else if (flag == "--package-kib" && value >= 1 && value <= 15 * 1024) {
      packageKiB = value;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--installs N (1-1000, default 10)] [--slow-ms M (0-10000, default 20)] "
                   "[--package-kib K (1-15360, default 1024)]\n",
                   argv[0]);
      return 1;
    }
    ++i;
  }
  return Benchmark(installs, slowMs, static_cast<std::size_t>(packageKiB) * 1024);
}

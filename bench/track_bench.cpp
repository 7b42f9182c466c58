// What one Collector::Track costs with 0, 500 and 1000 events already queued. Each round starts a
// collector on a queue file of that many events, lets its first change happen, then times the Tracks
// after it; nothing is delivered (the service is unreachable and the batch size out of reach). The
// goal is a median of at most 0.5 ms at every size.
//
// Also the cost of writing the queue file whole, as a delivery that removes events does.
//
// The queue file lives first on the disk of the temporary folder, as in the installer, where a
// whole-file rewrite is flushed to the disk; then in /dev/shm (memory: a flush costs nothing there),
// which shows what Track costs besides the disk. What a Track would pay if it flushed its line (one
// line appended to a file, then fdatasync) is measured in the same folder after each round's Tracks,
// as many times.
//
// The events carry the properties of a real lifecycle event (a failed download with its error text),
// made by the tracker once.
//
// Usage: bench_track [--rounds R] [--tracks K]
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_table.h"
#include "metrics/collector.h"
#include "metrics/offline_queue.h"
#include "tracking/tracking.h"

namespace {

using namespace kelvra;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kMedianGoalMs = 0.5;
constexpr int kSizes[] = {0, 500, 1000};

// Keeps the properties of the last event it was given.
class LastEvent : public tracking::Emitter {
 public:
  void Track(const std::string&, tracking::Properties properties) override { last = std::move(properties); }
  tracking::Properties last;
};

tracking::Properties LifecycleProperties() {
  auto emitter = std::make_shared<LastEvent>();
  tracking::Tracker t = tracking::Tracker::New(emitter, {.InstallerVersion = "26.48.3023+msix",
                                                         .Architecture = "x64",
                                                         .OSVersion = "10.0.22631",
                                                         .Locale = "de-DE",
                                                         .IdentitySource = "cache"});
  auto app = std::make_shared<tracking::App>(
      tracking::App{.ID = "kelvra-dev", .Version = "3.14.159", .Operation = tracking::OperationInstall});
  auto attempt = t.Start(tracking::StageDownload,
                         {tracking::WithApp(app), tracking::WithInitiator(tracking::InitiatorAutomatic)});
  t.Finish(attempt, tracking::StatusFailed,
           {tracking::WithDetails({.FailureReason = tracking::FailureReasonTimeout,
                                   .ErrorDomain = "network",
                                   .ErrorCode = "timeout",
                                   .ExpectedBytes = 48'203'776,
                                   .ActualBytes = 12'058'624,
                                   .ErrorMessage =
                                       "download stalled: no data for 45s from https://cdn.example.test/"
                                       "apps/kelvra-dev/3.14.159/KelvraDev-x64.msix"})});
  return emitter->last;
}

metrics::Config CollectorConfig(const std::string& dir) {
  metrics::Config cfg;
  cfg.BaseURL = "http://127.0.0.1:9";  // never reached: nothing is delivered
  cfg.StateDir = dir;
  cfg.Metadata = {"win32", "Windows", "10.0.22631", "26.48.3023+msix", "26.48.3023+msix", "de-DE", ""};
  cfg.MaxBatchSize = 1 << 30;
  cfg.FlushInterval = std::chrono::hours(24);
  cfg.AnalyticsProjectKey = "benchkey";
  cfg.Logger = [](const base::Error& e) {
    // An overflow report is expected at 1000; anything else means the figures are not what they say.
    if (!e.message().starts_with("metrics: offline queue exceeded"))
      std::fprintf(stderr, "%s\n", e.message().c_str());
  };
  return cfg;
}

metrics::Event QueuedEvent(int i, const tracking::Properties& props) {
  return metrics::Event{.DeviceID = "a_0123456789abcdef0123456789abcdef",
                        .EventType = "desktop_installer_lifecycle",
                        .Time = 1'760'000'000'000 + i,
                        .EventProperties = props,
                        .Platform = "win32",
                        .OSName = "Windows",
                        .OSVersion = "10.0.22631",
                        .AppVersion = "26.48.3023+msix",
                        .VersionName = "26.48.3023+msix",
                        .Language = "de-DE",
                        .InsertID = metrics::newRandomHex()};
}

// A queue file of `n` events, as a run that ended with them undelivered leaves it.
void WriteQueueFile(const std::string& dir, int n, const tracking::Properties& props) {
  std::ofstream out(metrics::QueueFilePath(dir), std::ios::binary);
  for (int i = 0; i < n; ++i) out << metrics::EncodeEvent(QueuedEvent(i, props)) << '\n';
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Figures {
  std::vector<double> tracks;    // ms, every timed Track
  std::vector<double> firsts;    // ms, the first change of each round
  std::vector<double> rewrites;  // ms, the whole file written anew at the end of each round
  std::vector<double> flushes;  // ms, a line appended and flushed beside the queue file, as many as Tracks
  std::uintmax_t fileBytes = 0;
};

// A fresh folder under `base`, removed with its files at the end of the scope.
class ScratchDir {
 public:
  explicit ScratchDir(const std::filesystem::path& base) {
    std::string pattern = (base / "kelvra-bench-track-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(pattern.c_str());
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Times `n` lines of `bytes` appended to a file in `dir` and each flushed to its disk, the least that
// a Track which survives a power cut must do; ms of each.
std::vector<double> FlushAlone(const std::string& dir, std::size_t bytes, int n) {
  const std::string path = dir + "/flush-probe";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const std::string line = std::string(bytes - 1, 'x') + '\n';
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    times.push_back(Ms(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  return times;
}

Figures Measure(const std::filesystem::path& base, int queued, int rounds, int tracks,
                const tracking::Properties& props, std::size_t line_bytes) {
  Figures f;
  for (int r = 0; r < rounds; ++r) {
    ScratchDir tmp(base);
    const std::string dir = tmp.str();
    WriteQueueFile(dir, queued, props);
    auto c = metrics::Collector::New(CollectorConfig(dir));
    if (!c) {
      std::fprintf(stderr, "%s\n", c.error().message().c_str());
      std::exit(1);
    }
    auto timed = [&] {
      const auto start = std::chrono::steady_clock::now();
      (*c)->Track("desktop_installer_lifecycle", props);
      return Ms(std::chrono::steady_clock::now() - start).count();
    };
    f.firsts.push_back(timed());
    for (int i = 0; i < tracks; ++i) f.tracks.push_back(timed());
    f.fileBytes = std::max(f.fileBytes, std::filesystem::file_size(metrics::QueueFilePath(dir)));
    // What a delivery pays when it removes events (here none), the way a writer that just loaded the
    // file writes it.
    const std::deque<metrics::Event> queue = metrics::LoadQueue(dir).events;
    const auto start = std::chrono::steady_clock::now();
    if (auto st = metrics::OfflineQueue(dir).Persist(queue); !st) {
      std::fprintf(stderr, "%s\n", st.error().message().c_str());
      std::exit(1);
    }
    f.rewrites.push_back(Ms(std::chrono::steady_clock::now() - start).count());
    // The disk's flush alone, in the same folder and moments, so each size is set beside its own.
    const std::vector<double> flushes = FlushAlone(dir, line_bytes, tracks);
    f.flushes.insert(f.flushes.end(), flushes.begin(), flushes.end());
  }
  return f;
}

bool IsMemoryFileSystem(const char* path) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && fs.f_type == 0x01021994;  // TMPFS_MAGIC
}

int Benchmark(int rounds, int tracks) {
  const tracking::Properties props = LifecycleProperties();
  const std::size_t line_bytes = metrics::EncodeEvent(QueuedEvent(0, props)).size() + 1;
  const std::string load_before = bench::LoadAverage();
  struct Place {
    std::filesystem::path base;
    std::string name;
  };
  std::vector<Place> places = {{std::filesystem::temp_directory_path(), "disk"}};
  if (IsMemoryFileSystem("/dev/shm")) places.push_back({"/dev/shm", "memory"});
  std::vector<bench::Row> rows;
  for (const Place& place : places)
    for (int queued : kSizes) {
      Figures f = Measure(place.base, queued, rounds, tracks, props, line_bytes);
      const double median = Percentile(f.tracks, 0.5);
      const double mean =
          std::accumulate(f.tracks.begin(), f.tracks.end(), 0.0) / static_cast<double>(f.tracks.size());
      rows.push_back({fmt::format("Track on {}, {} queued: median", place.name, queued),
                      fmt::format("{:.3f} ms", median), fmt::format("<= {} ms", kMedianGoalMs),
                      bench::Verdict(median <= kMedianGoalMs)});
      rows.push_back({"  p90 / max / mean",
                      fmt::format("{:.3f} / {:.3f} / {:.3f} ms", Percentile(f.tracks, 0.9),
                                  *std::max_element(f.tracks.begin(), f.tracks.end()), mean),
                      "", ""});
      rows.push_back({"  a line appended and flushed alone (median)",
                      fmt::format("{:.3f} ms", Percentile(f.flushes, 0.5)), "", ""});
      rows.push_back({"  first change after start (median)",
                      fmt::format("{:.3f} ms", Percentile(f.firsts, 0.5)), "", ""});
      rows.push_back(
          {"  whole-file rewrite (median)", fmt::format("{:.3f} ms", Percentile(f.rewrites, 0.5)), "", ""});
      rows.push_back({"  largest queue file",
                      fmt::format("{:.0f} KiB", static_cast<double>(f.fileBytes) / 1024), "", ""});
    }
  std::printf(
      "%d rounds of %d timed Tracks per size (queue grows by %d in a round, 1000 stays full); "
      "event line %zu bytes; disk: %s. Load average %s before, %s after; 2 cores.\n\n",
      rounds, tracks, tracks, line_bytes, places.front().base.c_str(), load_before.c_str(),
      bench::LoadAverage().c_str());
  bench::PrintTable(rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 25, tracks = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const int value = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    if (flag == "--rounds" && value >= 1 && value <= 1000) {
      rounds = value;
    } else if (flag == "--tracks" && value >= 1 && value <= 100000) {
      tracks = value;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds R (1-1000, default 25)] [--tracks K (1-100000, default 20)]\n",
                   argv[0]);
      return 1;
    }
    ++i;
  }
  return Benchmark(rounds, tracks);
}

// The download benchmark: a separate static server (Python's http.server, in a process of its own)
// serves a 10 MiB and a 1 GiB artefact from files over loopback HTTP and, in one run, the benchmark
// sets the verified download (size and SHA-512 checked on the fly) beside curl writing and hashing the
// same bytes, beside the machine's SHA-512 speed, and compares the peak memory of a small and a large
// download. Each download runs in a fresh child process of this program, so its time, CPU and peak
// resident size are its own. Prints one table of figures, goals and PASS/MISS.
//
//   bench_download [--reps N]          N repetitions of every timed run (default 3), best one kept
//   bench_download --child-download URL BYTES SHA512 FOLDER   (internal: one download, figures on stdout)
#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/context.h"
#include "bench_table.h"
#include "checklist/run_step.h"
#include "installer_utils/download.h"
#include "platform/crypto.h"
#include "platform/http.h"

extern char** environ;

namespace {

using namespace kelvra;
using bench::LoadAverage;
using bench::PrintTable;
using bench::Row;
using bench::Verdict;
using SteadyClock = std::chrono::steady_clock;

constexpr double kMB = 1e6;  // throughput in MB/s (10^6 bytes), as openssl speed reports it
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMemoryGoalBytes = 30e6;     // 1 GiB peak may exceed the 10 MiB peak by 30 MB at most

// --- the artefacts ---------------------------------------------------------------------------------

// A file the server serves, with what the download is told to expect.
struct Artifact {
  std::string name;
  std::size_t size = 0;
  std::string sha512Base64;
  std::string sha512Hex;
};

// Incompressible bytes (xorshift64), fast to make, the same every run.
std::string PseudoRandomBytes(std::size_t n, std::uint64_t seed) {
  std::string out(n, '\0');
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, n - i));
  }
  return out;
}

// Writes the artefact `name` of `size` bytes into `folder`; empty when it could not be written.
std::optional<Artifact> MakeArtifact(const std::string& folder, std::string name, std::size_t size,
                                     std::uint64_t seed) {
  const std::string data = PseudoRandomBytes(size, seed);
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return std::nullopt;
  Artifact a{.name = std::move(name), .size = size, .sha512Base64 = {}, .sha512Hex = {}};
  auto digest = platform::Sha512::Of(data);
  a.sha512Base64 =
      base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  for (std::uint8_t b : digest) a.sha512Hex += fmt::format("{:02x}", b);
  return a;
}

// --- child processes -------------------------------------------------------------------------------

struct ChildRun {
  bool started = false;
  int exitCode = -1;   // -1 when it did not exit normally
  std::string out;     // its standard output
  double seconds = 0;  // wall time from spawn to exit
};

// Runs argv[0] (found through PATH) with its standard output captured, and waits for it. Its standard
// error goes to ours, or nowhere when `quiet`.
ChildRun RunChild(const std::vector<std::string>& argv, bool quiet = false) {
  ChildRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = SteadyClock::now();
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc == 0) {
    run.started = true;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      run.out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  ::close(fds[0]);
  return run;
}

// A static file server in a process of its own (`python3 -m http.server`), serving one folder on an
// ephemeral port of 127.0.0.1 until stopped.
class StaticServer {
 public:
  StaticServer() = default;
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  ~StaticServer() { Stop(); }

  // Starts serving `folder`; the port, or 0 when the server did not say it was serving within 10 s.
  int Start(const std::string& folder) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Its log line for every request goes nowhere.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return 0;
    }
    // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
    std::string said;
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while (said.find('\n') == std::string::npos && SteadyClock::now() < until) {
      pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);  // it says nothing more
    const std::size_t at = said.find(" port ");
    if (at != std::string::npos) port_ = std::atoi(said.c_str() + at + 6);
    if (port_ <= 0) Stop();
    return port_;
  }

  std::string Url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    port_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// "key=value" on its own line of a child's output.
std::optional<std::string> Field(const std::string& out, std::string_view key) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  return std::nullopt;
}

std::optional<double> NumberField(const std::string& out, std::string_view key) {
  auto v = Field(out, key);
  if (!v) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v->c_str(), &end);
  if (end == v->c_str()) return std::nullopt;
  return d;
}

// The peak resident size of this process so far (VmHWM), in KiB. Read in the child itself: the
// rusage a parent gets for a spawned child also counts the parent's own pages at the time of the
// spawn, which here hold the 1 GiB being served.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// --- the child: one verified download --------------------------------------------------------------

// A step that shows nothing and counts the percentages reported to it.
class CountingStep final : public checklist::RunStep {
 public:
  void SetLocalizedMessage(std::string_view, checklist::StatusMessageParams) override {}
  void SetProgressPercentage(std::int8_t) override { ++percents; }
  void SetState(checklist::StepState) override {}
  int percents = 0;
};

// User and system CPU seconds of this process so far.
std::pair<double, double> CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {s(u.ru_utime), s(u.ru_stime)};
}

int ChildDownload(const std::string& url, std::int64_t bytes, const std::string& sha512,
                  const std::string& folder) {
  installer_utils::Downloader downloader(folder, platform::NewHttpClient());
  CountingStep step;
  const auto [user0, system0] = CpuSeconds();
  const auto start = SteadyClock::now();
  auto result = downloader.DownloadFileToLocaldataCacheFolder(base::Context::Background(), url,
                                                              "artifact.bin", bytes, sha512, step);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const auto [user1, system1] = CpuSeconds();
  if (result.error) {
    std::printf("error=%s\n", result.error.message().c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::remove(result.path, ec);
  std::printf("seconds=%.6f\nuser=%.6f\nsystem=%.6f\nbytes=%lld\npercent_reports=%d\npeak_kib=%ld\n", seconds,
              user1 - user0, system1 - system0, static_cast<long long>(result.bytesReceived), step.percents,
              PeakResidentKiB());
  return 0;
}

// --- the measurements ------------------------------------------------------------------------------

struct Timed {
  std::optional<double> seconds;  // best of the repetitions; empty when none succeeded
  std::string failure;            // why the last failed one failed
  void Add(double s) { seconds = seconds ? std::min(*seconds, s) : s; }
};

struct Download {
  Timed time;
  double user = 0, system = 0;  // CPU seconds of the fastest repetition
  long peakKiB = -1;            // the largest of the repetitions
  int percentReports = 0;
};

void RunDownload(const std::string& self, const std::string& url, const Artifact& a,
                 const std::string& folder, Download& d) {
  ChildRun run =
      RunChild({self, "--child-download", url, std::to_string(a.size), a.sha512Base64, folder});
  auto seconds = NumberField(run.out, "seconds");
  auto bytes = NumberField(run.out, "bytes");
  if (run.exitCode != 0 || !seconds || !bytes || *bytes != static_cast<double>(a.size)) {
    d.time.failure = Field(run.out, "error").value_or("child exited with " + std::to_string(run.exitCode));
    return;
  }
  if (!d.time.seconds || *seconds < *d.time.seconds) {
    d.user = NumberField(run.out, "user").value_or(0);
    d.system = NumberField(run.out, "system").value_or(0);
  }
  d.time.Add(*seconds);
  d.peakKiB = std::max(d.peakKiB, static_cast<long>(NumberField(run.out, "peak_kib").value_or(-1)));
  d.percentReports = static_cast<int>(NumberField(run.out, "percent_reports").value_or(0));
}

// Runs a shell command that ends by printing sha512sum's line; times it and checks the digest.
void RunShell(const std::string& command, const Artifact& a, Timed& t) {
  ChildRun run = RunChild({"/bin/sh", "-c", command});
  if (run.exitCode != 0) {
    t.failure = "exit " + std::to_string(run.exitCode);
    return;
  }
  if (!a.sha512Hex.empty() && !run.out.starts_with(a.sha512Hex)) {
    t.failure = "wrong digest";
    return;
  }
  t.Add(run.seconds);
}

// openssl's SHA-512 speed on 16 KiB blocks, in bytes per second.
std::optional<double> Sha512Limit() {
  ChildRun run = RunChild({"openssl", "speed", "-evp", "sha512", "-bytes", "16384", "-seconds", "3"}, true);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("sha512")) continue;
    std::string last = line.substr(line.find_last_of(' ') + 1);
    if (last.empty() || last.back() != 'k') continue;
    return std::strtod(last.c_str(), nullptr) * 1000.0;
  }
  return std::nullopt;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// --- the table -------------------------------------------------------------------------------------

std::string Rate(const Timed& t, double bytes) {
  if (!t.seconds) return "failed: " + t.failure;
  return fmt::format("{:.0f} MB/s ({:.2f} s)", bytes / *t.seconds / kMB, *t.seconds);
}

int Benchmark(const std::string& self, int reps) {
  // Loopback only: a proxy from the environment would measure the proxy.
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(name);

  std::string folderTemplate = (std::filesystem::temp_directory_path() / "kelvra-bench-XXXXXX").string();
  if (!::mkdtemp(folderTemplate.data())) {
    std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
    return 2;
  }
  const std::string folder = folderTemplate;
  const std::string served = folder + "/served";
  auto removeFolder = [&] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  };
  std::error_code madeServed;
  std::filesystem::create_directory(served, madeServed);
  std::fprintf(stderr, "making the artefacts...\n");
  const std::optional<Artifact> madeSmall = MakeArtifact(served, "small.bin", 10u << 20, 0x9e3779b97f4a7c15ull);
  const std::optional<Artifact> madeLarge =
      madeSmall ? MakeArtifact(served, "large.bin", std::size_t{1} << 30, 0xd1b54a32d192ed03ull) : std::nullopt;
  if (madeServed || !madeLarge) {
    std::fprintf(stderr, "cannot write the artefacts into %s\n", served.c_str());
    removeFolder();
    return 2;
  }
  const Artifact& small = *madeSmall;
  const Artifact& large = *madeLarge;

  StaticServer server;
  if (server.Start(served) == 0) {
    std::fprintf(stderr, "cannot start the static server (python3 -m http.server)\n");
    removeFolder();
    return 2;
  }
  const std::string curlFile = ShellQuote(folder + "/curl.bin");
  const std::string largeUrl = server.Url("/" + large.name);

  const std::string loadBefore = LoadAverage();
  std::fprintf(stderr, "measuring the SHA-512 limit (openssl speed, 3 s)...\n");
  const std::optional<double> shaLimit = Sha512Limit();

  Download ours, oursSmall;
  Timed curlToFile, curlTee, serverCeiling;
  for (int i = 0; i < reps; ++i) {
    std::fprintf(stderr, "repetition %d of %d...\n", i + 1, reps);
    RunDownload(self, server.Url("/" + small.name), small, folder, oursSmall);
    RunDownload(self, largeUrl, large, folder, ours);
    RunShell(fmt::format("curl -s -o {} {} && sha512sum {}", curlFile, largeUrl, curlFile), large,
             curlToFile);
    RunShell(fmt::format("curl -s {} | tee {} | sha512sum", largeUrl, curlFile), large, curlTee);
    RunShell(fmt::format("curl -s -o /dev/null {}", largeUrl), Artifact{}, serverCeiling);
    std::error_code ec;
    std::filesystem::remove(folder + "/curl.bin", ec);
  }
  server.Stop();
  removeFolder();

  const double bytes = static_cast<double>(large.size);
  auto rate = [&](const Timed& t) { return t.seconds ? bytes / *t.seconds : 0.0; };
  std::vector<Row> rows;
  rows.push_back({"SHA-512 limit (openssl speed, 16 KiB blocks)",
                  shaLimit ? fmt::format("{:.0f} MB/s", *shaLimit / kMB) : "failed", "", ""});
  rows.push_back({"server ceiling: curl -o /dev/null, 1 GiB", Rate(serverCeiling, bytes), "", ""});
  rows.push_back({"curl -o f && sha512sum f, 1 GiB", Rate(curlToFile, bytes), "", ""});
  rows.push_back({"curl | tee f | sha512sum, 1 GiB", Rate(curlTee, bytes), "", ""});
  const double fasterCurl = std::max(rate(curlToFile), rate(curlTee));
  rows.push_back(
      {"verified download, 10 MiB", Rate(oursSmall.time, static_cast<double>(small.size)), "", ""});
  rows.push_back({"verified download, 1 GiB", Rate(ours.time, bytes),
                  fmt::format(">= 1.0 x faster curl ({:.0f} MB/s)", fasterCurl / kMB),
                  Verdict(ours.time.seconds && fasterCurl > 0 && rate(ours.time) >= fasterCurl)});
  rows.push_back(
      {"  its CPU time (user + system)", fmt::format("{:.2f} s + {:.2f} s", ours.user, ours.system), "", ""});
  const double shaShare = shaLimit ? rate(ours.time) / *shaLimit : 0.0;
  rows.push_back({"verified download / SHA-512 limit", fmt::format("{:.0f} %", shaShare * 100), ">= 80 %",
                  Verdict(shaLimit && shaShare >= 0.8)});
  const bool haveMemory = oursSmall.peakKiB > 0 && ours.peakKiB > 0;
  rows.push_back(
      {"peak RSS, 10 MiB download", fmt::format("{:.1f} MiB", oursSmall.peakKiB / 1024.0), "", ""});
  rows.push_back({"peak RSS, 1 GiB download", fmt::format("{:.1f} MiB", ours.peakKiB / 1024.0),
                  fmt::format("<= 10 MiB figure + 30 MB ({:.1f} MiB)",
                              (oursSmall.peakKiB * 1024.0 + kMemoryGoalBytes) / kMiB),
                  Verdict(haveMemory && (ours.peakKiB - oursSmall.peakKiB) * 1024.0 <= kMemoryGoalBytes)});
  rows.push_back({"progress reports, 1 GiB download", std::to_string(ours.percentReports), "<= 101",
                  Verdict(ours.percentReports > 0 && ours.percentReports <= 101)});

  std::printf(
      "Best of %d repetitions (shortest time; peak RSS: the largest). Load average %s before, %s after; %u "
      "cores.\n\n",
      reps, loadBefore.c_str(), LoadAverage().c_str(), std::thread::hardware_concurrency());
  PrintTable(rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "--child-download") {
    char* end = nullptr;
    const long long bytes = std::strtoll(args[2].c_str(), &end, 10);
    if (*end != '\0') return 2;
    return ChildDownload(args[1], bytes, args[3], args[4]);
  }
  int reps = 3;
  if (args.size() == 2 && args[0] == "--reps") reps = std::atoi(args[1].c_str());
  if (!args.empty() && (args.size() != 2 || args[0] != "--reps" || reps < 1 || reps > 50)) {
    std::fprintf(stderr, "usage: %s [--reps N]   (N from 1 to 50, default 3)\n", argv[0]);
    return 2;
  }
  // This program re-runs itself for each download, so that each has a process of its own.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) {
    std::fprintf(stderr, "cannot find this program: %s\n", ec.message().c_str());
    return 2;
  }
  return Benchmark(self, reps);
}

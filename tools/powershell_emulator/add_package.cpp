#include "add_package.h"

#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "appx_package.h"
#include "faults.h"
#include "package_fetch.h"
#include "package_store.h"

namespace kelvra::powershell_emulator {
namespace {

// Standard output shared by the deployment and its heartbeat: whole lines, flushed at once.
class LineOutput {
 public:
  void Line(std::string_view line) {
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// Writes "HEARTBEAT" every `interval` for as long as it lives.
class Heartbeat {
 public:
  Heartbeat(LineOutput& out, std::chrono::milliseconds interval)
      : thread_([&out, interval](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          while (!cv.wait_for(lock, stop, interval, [&stop] { return stop.stop_requested(); })) out.Line("HEARTBEAT");
        }) {}

 private:
  std::jthread thread_;  // stopped and joined when the object goes
};

// With KELVRA_PS_PROGRESS_CLOCK naming a file, every progress line also appends "<percent> <ns>" to
// it: the CLOCK_MONOTONIC time taken just before the line was written. The clock is the same for every
// process of the machine, so a reader of the output can tell how long the line took to reach it.
class ProgressClock {
 public:
  ProgressClock() = default;
  ProgressClock(const ProgressClock&) = delete;
  ProgressClock& operator=(const ProgressClock&) = delete;
  ~ProgressClock() {
    if (file_) std::fclose(file_);
  }

  // Opens the file named by the variable, if any.
  base::Status Open() {
    const char* path = std::getenv("KELVRA_PS_PROGRESS_CLOCK");
    if (!path || !*path) return {};
    file_ = std::fopen(path, "a");
    if (!file_)
      return base::Fail(base::New("KELVRA_PS_PROGRESS_CLOCK file " + std::string(path) +
                                  " could not be opened: " + std::strerror(errno)));
    return {};
  }
  bool enabled() const { return file_ != nullptr; }

  static std::int64_t Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  void Record(int percent, std::int64_t ns) {
    std::fprintf(file_, "%d %lld\n", percent, static_cast<long long>(ns));
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
};

class Deployment {
 public:
  Deployment(const FaultPlan& plan, ProgressClock& clock) : plan_(plan), clock_(clock) {}

  void Progress(int percent, std::string_view status) {
    if (percent <= last_percent_) return;
    if (last_percent_ >= 0 && plan_.slow.count() > 0) std::this_thread::sleep_for(plan_.slow);
    last_percent_ = percent;
    const std::string line = "PROGRESS " + std::to_string(percent) + " " + std::string(status);
    const std::int64_t written = clock_.enabled() ? ProgressClock::Now() : 0;
    out_.Line(line);
    if (clock_.enabled()) clock_.Record(percent, written);  // after the line: its cost is not measured
  }

  int Fail(std::string_view message, int exit_code = 1) {
    // One record per line: a line break inside the message must not start another.
    std::string line = "ERROR " + std::string(message);
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    out_.Line(line);
    return exit_code;
  }

  int Run(std::string_view location) {
    Heartbeat heartbeat(out_, plan_.heartbeat);
    Progress(0, "Deploying package");
    if (plan_.fail)
      return Fail("Deployment failed with HRESULT: 0x80073CF9, Install failed (injected fault).", plan_.exit_code);
    if (auto refused = plan_.RefusedBy(location); !refused.empty())
      return Refuse(refused);

    // The download takes the progress from 5 to 60.
    auto document = FetchPackage(location, [this](double fraction) {
      Progress(5 + static_cast<int>(fraction * 55), "Downloading package");
    });
    if (!document) return Fail("Package could not be opened from " + std::string(location) + ": " + document.error().message());
    auto identity = ParseAppxPackage(*document);
    if (!identity) return Fail("Package could not be opened from " + std::string(location) + ": " + identity.error().message());
    if (auto refused = plan_.RefusedBy(identity->name); !refused.empty()) return Refuse(refused);

    Progress(70, "Installing package " + identity->FullName());
    auto registry = SimRegistryPath();
    if (!registry) return Fail(registry.error().message());
    auto installed = InstallPackage(*registry, *identity, *document);
    if (!installed) return Fail("Deployment of " + identity->FullName() + " failed: " + installed.error().message());
    Progress(90, "Registering package");
    Progress(100, "Deployment complete");
    return 0;
  }

 private:
  int Refuse(std::string_view refused) {
    return Fail("Deployment failed with HRESULT: 0x80073CFB, the package was refused (matches \"" +
                std::string(refused) + "\").");
  }

  const FaultPlan& plan_;
  ProgressClock& clock_;
  LineOutput out_;
  int last_percent_ = -1;
};

}  // namespace

int RunAddPackage(std::string_view location) {
  auto plan = TakeFaultPlan("add");
  if (!plan) {
    LineOutput().Line("ERROR " + plan.error().message());
    return 1;
  }
  if (plan->fail && plan->stall) StallForever();
  ProgressClock clock;
  if (auto opened = clock.Open(); !opened) {
    LineOutput().Line("ERROR " + opened.error().message());
    return 1;
  }
  return Deployment(*plan, clock).Run(location);
}

}  // namespace kelvra::powershell_emulator

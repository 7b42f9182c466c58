#include "windows_utils/powershell_runner.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/gofmt.h"
#include "base/json.h"
#include "platform/errors.h"
#include "tracking/errors.h"
#include "tracking/redact.h"
#include "windows_utils/powershell_script.h"

namespace kelvra::windows_utils {
namespace {

constexpr std::size_t kInitialLineBuffer = 64 * 1024;
constexpr std::size_t kOutputTailLines = 25;

platform::ProcessSpec PowerShellSpec(std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = kPowerShellProgram;
  spec.args = std::move(args);
  spec.hide_window = true;
  spec.pipe_stdout = true;
  spec.collect_stderr = true;
  spec.stderr_limit = SIZE_MAX;  // standard error is reported whole
  return spec;
}

base::Error PowerShellExitError(int code, std::string_view script, std::string_view out, std::string_view err) {
  return tracking::NewExitError(code, tracking::RedactPII(script), redactedPowerShellOutput(out, err));
}

enum class ReadEnd { kEndOfStream, kLineTooLong, kReadError };

// Hands each line of the child's standard output to `on_line` (see PowerShellLineCallback) until the
// end of the stream, a read error or a line longer than kPowerShellMaxLine. The buffer starts at
// kInitialLineBuffer bytes and grows only as far as one line needs.
template <class OnLine>
ReadEnd ReadLines(platform::ChildProcess& child, OnLine&& on_line) {
  const auto deliver = [&](const char* data, std::size_t size) {
    std::string_view line(data, size);
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
  };
  std::vector<char> buf(kInitialLineBuffer);
  std::size_t begin = 0, end = 0;  // the bytes not yet delivered
  std::size_t scanned = 0;         // no line feed in [begin, scanned)
  while (true) {
    while (const void* lf = std::memchr(buf.data() + scanned, '\n', end - scanned)) {
      const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data());
      if (pos - begin > kPowerShellMaxLine) return ReadEnd::kLineTooLong;
      deliver(buf.data() + begin, pos - begin);
      begin = scanned = pos + 1;
    }
    scanned = end;
    if (end - begin > kPowerShellMaxLine) return ReadEnd::kLineTooLong;
    if (end == buf.size()) {
      if (begin > 0) {
        std::memmove(buf.data(), buf.data() + begin, end - begin);
        end -= begin;
        scanned = end;
        begin = 0;
      }
      // The line and its line feed fit kPowerShellMaxLine + 1 bytes.
      if (end == buf.size()) buf.resize(std::min(buf.size() * 2, kPowerShellMaxLine + 1));
    }
    auto n = child.ReadStdout(std::span(buf.data() + end, buf.size() - end));
    if (!n) return ReadEnd::kReadError;
    if (*n == 0) {
      if (end > begin) deliver(buf.data() + begin, end - begin);
      return ReadEnd::kEndOfStream;
    }
    end += *n;
  }
}

// Reads the rest of standard output and drops it, so that a child writing more is not blocked on a
// full pipe while it is waited for.
void DrainStdout(platform::ChildProcess& child) {
  std::vector<char> buf(kInitialLineBuffer);
  while (true) {
    auto n = child.ReadStdout(buf);
    if (!n || *n == 0) return;
  }
}

// Kills the child when no line has been read for kPowerShellStallTimeout. The timer runs from the
// moment the reader posts its activity token, so how soon this thread gets to run does not move it.
// The destructor raises the done signal and joins the thread: no watchdog outlives its run.
class StallWatchdog {
 public:
  StallWatchdog(base::Clock& clock, platform::ChildProcess& child)
      : clock_(clock), child_(child), last_activity_(clock.Now()) {}
  ~StallWatchdog() { Stop(); }
  StallWatchdog(const StallWatchdog&) = delete;
  StallWatchdog& operator=(const StallWatchdog&) = delete;

  base::Status Start() {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
      return base::Fail(platform::SyscallErrorFromErrno("pthread_create", e.code().value()));
    }
    return {};
  }

  // Posts an activity token without waiting for the watchdog; a token still pending absorbs it.
  void Activity() {
    {
      std::lock_guard lk(mu_);
      token_ = true;
      last_activity_ = clock_.Now();
    }
    cv_.notify_all();
  }

  // Raises the done signal and waits for the thread to end. Idempotent.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool Stalled() const { return stalled_.load(); }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    while (true) {
      const base::Clock::TimePoint deadline = last_activity_ + kPowerShellStallTimeout;
      clock_.WaitUntil(lk, cv_, std::stop_token(), deadline, [this] { return done_ || token_; });
      if (done_) return;
      if (token_) {
        token_ = false;  // re-arm from the time of the latest line
        continue;
      }
      if (clock_.Now() < deadline) continue;
      stalled_.store(true);
      lk.unlock();
      child_.Kill();
      return;
    }
  }

  base::Clock& clock_;
  platform::ChildProcess& child_;
  std::mutex mu_;  // guards token_, last_activity_ and done_
  std::condition_variable_any cv_;
  bool token_ = false;
  bool done_ = false;
  base::Clock::TimePoint last_activity_;
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

}  // namespace

base::Result<std::string> PowerShellRunner::RunPowershell(std::string_view script) const {
  const auto spec = PowerShellSpec({"-EncodedCommand", newEncodedPSScript(script)});
  // Past the deadline the launcher kills the script, which then reports exit code 1.
  const base::Context ctx = base::Context::Background(clock_).WithTimeout(kPowerShellRunTimeout).first;
  auto child = launcher_.Start(ctx, spec);
  if (!child) return base::Fail(child.error());
  std::string out;
  std::vector<char> buf(kInitialLineBuffer);
  while (true) {
    auto n = (*child)->ReadStdout(buf);
    if (!n) return base::Fail(n.error());  // releasing the child kills it
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  auto code = (*child)->Wait();
  if (!code) return base::Fail(code.error());
  if (*code != 0) return base::Fail(PowerShellExitError(*code, script, out, (*child)->Stderr()));
  return out;
}

base::Status PowerShellRunner::RunPowershellStreaming(const base::Context& ctx, std::string_view script,
                                                      const PowerShellLineCallback& on_line) const {
  const auto spec = PowerShellSpec({"-NoProfile", "-NonInteractive", "-EncodedCommand", newEncodedPSScript(script)});
  auto started = launcher_.Start(ctx, spec);
  if (!started) return base::Fail(started.error());
  platform::ChildProcess& child = **started;

  // Declared after the child, so it stops before the child is released on every way out.
  StallWatchdog watchdog(ctx.clock(), child);
  if (auto st = watchdog.Start(); !st) return st;

  std::deque<std::string> tail;
  const ReadEnd read_end = ReadLines(child, [&](std::string_view line) {
    tail.emplace_back(line);
    if (tail.size() > kOutputTailLines) tail.pop_front();
    watchdog.Activity();
    on_line(line);
  });
  // Past a too-long line the output is still read, and dropped, until the script ends. After a read
  // error nothing more can be read, so the script is ended rather than left blocked on the pipe.
  if (read_end == ReadEnd::kLineTooLong) DrainStdout(child);
  if (read_end == ReadEnd::kReadError) child.Kill();

  auto code = child.Wait();
  watchdog.Stop();  // the stall flag is final from here on
  if (!code) return base::Fail(code.error());
  if (*code == 0) return {};

  std::string text;
  if (watchdog.Stalled())
    text = "STALLED: no output for " + base::FormatDuration(kPowerShellStallTimeout) + "; killed\n";
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (i > 0) text += '\n';
    text += tail[i];
  }
  return base::Fail(PowerShellExitError(*code, script, text, child.Stderr()));
}

std::string redactedPowerShellOutput(std::string_view out, std::string_view err) {
  return "[" + base::JsonQuote(tracking::RedactPII(out)) + "," + base::JsonQuote(tracking::RedactPII(err)) + "]";
}

}  // namespace kelvra::windows_utils

/*
 * Tests the two launch paths on a fake clock: `launchWithRetries` around a caller's attempt, and
 * `RunInstalledApp`, which opens a URI with PowerShell's Start-Process through an emulator found
 * on PATH. `DriveLaunch` runs the launch on a thread of its own and captures standard output. It
 * advances the fake clock through each expected wait only after the matching retry notice is
 * logged, so a wait that is cut short or stretched shows up as a wrong attempt time.
 * `ProtocolLaunchTest` points PATH, the simulated registry and the emulator's fault and record
 * files into a temporary directory. Faults written there make Start-Process fail a set number of
 * times, and `StartedUris` reads back what was opened.
 */
#include "installer_utils/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_clock.h"
#include "base/gofmt.h"
#include "platform/sim_registry.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/eventually.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "tracking/errors.h"

using kelvra::testing::IsOk;

namespace kelvra::installer_utils {
namespace {

using kelvra::testing::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedLog;
using testing::ScopedEnv;
using testing::TempDir;

// Set by the build; the fixture puts only this directory on PATH, so the PowerShell the launch
// runs is the emulator.
constexpr const char* kEmulatorDir = KELVRA_POWERSHELL_EMULATOR_DIR;
// The longest a test waits in real time for something that should happen at once.
constexpr auto kLimit = 20s;


// Runs `launch` on a thread of its own with standard output captured, and passes each wait of
// `waits` on the fake clock once the retry notice before it has been written.
struct LaunchOutcome {
  // Status the launch returned.
  base::Status result;
  // Everything written to standard output while the launch ran; on success the launch prints "Ran
  // <uri>".
  std::string stdoutText;
};
LaunchOutcome DriveLaunch(base::FakeClock& clock, const CapturedLog& log, const std::vector<std::chrono::seconds>& waits,
                          std::function<base::Status()> launch) {
  ::testing::internal::CaptureStdout();
  auto result = std::async(std::launch::async, std::move(launch));
  for (std::size_t i = 0; i < waits.size(); ++i) {
    // The launch logs its notice before it sleeps, so notice i + 1 must be logged before wait i
    // can be released.
    EXPECT_TRUE(Eventually([&] { return log.Records().size() >= i + 1; })) << i;
    // Ensures the launch thread is parked in the clock's sleep; advancing earlier would move time
    // before the sleep begins and the wait would never end.
    EXPECT_TRUE(clock.BlockUntilWaiters(1)) << i;
    // Split, so that a shorter sleep would wake before the whole wait has passed.
    clock.Advance(waits[i] - 1ms);
    // After this, exactly waits[i] has passed; a sleep longer than that is still blocked, and the
    // next notice or the final wait_for fails.
    clock.Advance(1ms);
  }
  if (result.wait_for(kLimit) != std::future_status::ready) {
    // Unblock a launch that sleeps longer than expected, so the test ends.
    ADD_FAILURE() << "the launch did not end";
    // At most four rescue steps, each waiting up to 1 s for a sleeper and then jumping an hour, so
    // even a launch that keeps retrying finishes.
    for (int i = 0; i < 4 && result.wait_for(0s) != std::future_status::ready; ++i) {
      clock.BlockUntilWaiters(1, 1s);
      clock.Advance(1h);
    }
  }
  // Standard output is collected only after get(), so everything the launch printed is included.
  LaunchOutcome out{result.get(), ""};
  out.stdoutText = ::testing::internal::GetCapturedStdout();
  return out;
}

// The attempts run at 0, 2, 7 and 22 s: at most four, the waits not cut short nor stretched.
TEST(LaunchWithRetries, RetriesAfter2s5s15sThenReturnsTheLastError) {
  // failures is how many attempts fail before one succeeds; attemptTimes is the expected
  // fake-clock offset of each attempt from the start.
  struct Case {
    int failures;
    std::vector<std::chrono::seconds> attemptTimes;
    bool succeeds;
  };
  // With 2 failures the third attempt, at 7 s, succeeds; with 4 or 9 failures the fourth attempt
  // at 22 s is the last.
  for (const Case& c : {Case{0, {0s}, true}, Case{2, {0s, 2s, 7s}, true}, Case{4, {0s, 2s, 7s, 22s}, false},
                        Case{9, {0s, 2s, 7s, 22s}, false}}) {
    SCOPED_TRACE(c.failures);
    base::FakeClock clock;
    CapturedLog log(CapturedLog::Which::kStandard);
    const auto start = clock.Now();
    // Attempts run on the launch thread while the test thread drives the clock; the mutex guards
    // `times`.
    std::mutex mu;
    std::vector<std::chrono::seconds> times;
    std::vector<std::chrono::seconds> waits;
    // The waits are the gaps between attempt times: {0, 2, 7, 22} gives 2 s, 5 s and 15 s.
    for (std::size_t i = 1; i < c.attemptTimes.size(); ++i) waits.push_back(c.attemptTimes[i] - c.attemptTimes[i - 1]);

    const auto out = DriveLaunch(clock, log, waits, [&] {
      return launchWithRetries(clock, "kelvra://open", [&]() -> base::Status {
        std::lock_guard lk(mu);
        times.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - start));
        // Attempt n succeeds once n exceeds `failures`; otherwise its error names its own number.
        if (static_cast<int>(times.size()) > c.failures) return {};
        return base::Fail(base::New("attempt " + std::to_string(times.size()) + " failed"));
      });
    });

    EXPECT_EQ(times, c.attemptTimes);
    std::vector<std::string> wantLog;
    // One notice per wait, carrying the error of the attempt before it and the wait as
    // FormatDuration writes it, e.g. "retrying in 2s".
    for (std::size_t i = 0; i < waits.size(); ++i)
      wantLog.push_back("launch of kelvra://open failed (attempt " + std::to_string(i + 1) + " failed); retrying in " +
                        base::FormatDuration(waits[i]) + "\n");
    EXPECT_EQ(log.Records(), wantLog);
    if (c.succeeds) {
      EXPECT_TRUE(out.result);
      EXPECT_EQ(out.stdoutText, "Ran kelvra://open\n");
    } else {
      // The returned error is the fourth attempt's, and nothing is printed on failure.
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().message(), "attempt 4 failed");
      EXPECT_EQ(out.stdoutText, "");
    }
  }
}

// Launches through the PowerShell emulator, which records each URI that Start-Process opened.
class ProtocolLaunchTest : public ::testing::Test {
 protected:
  // Writes the fault file and points KELVRA_PS_FAULTS at it; later calls rewrite the same file.
  void WriteFaults(const nlohmann::json& faults) {
    std::ofstream(faults_) << faults.dump();
    faults_env_.emplace("KELVRA_PS_FAULTS", faults_.c_str());
  }
  // Each line of the record file is one JSON string; if the file was never written, the stream
  // fails and the list is empty.
  std::vector<std::string> StartedUris() const {
    std::vector<std::string> uris;
    std::ifstream in(started_);
    for (std::string line; std::getline(in, line);) uris.push_back(nlohmann::json::parse(line).get<std::string>());
    return uris;
  }
  // With no waits given, a launch that retries is caught only by DriveLaunch's time limit and its
  // rescue advances.
  LaunchOutcome Launch(std::string uri, const std::vector<std::chrono::seconds>& waits = {}) {
    return DriveLaunch(*clock_, log_, waits, [this, uri = std::move(uri)] { return RunInstalledApp(*clock_, runner_, uri); });
  }

  // Declared first, because the paths and variables below are built from it.
  TempDir dir_{"kelvra-launch"};
  fs::path faults_ = dir_.path() / "faults.json";
  fs::path started_ = dir_.path() / "started.jsonl";
  ScopedEnv path_{"PATH", kEmulatorDir};
  ScopedEnv registry_{platform::kSimRegistryVariable, (dir_.path() / "registry.json").c_str()};
  ScopedEnv startedEnv_{"KELVRA_PS_STARTED", started_.c_str()};
  std::optional<ScopedEnv> faults_env_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  windows_utils::PowerShellRunner runner_{platform::DefaultProcessLauncher()};
  CapturedLog log_{CapturedLog::Which::kStandard};
};

TEST_F(ProtocolLaunchTest, QuotesDollarsAndSpacesReachStartProcessUnchanged) {
  // Mixes a single quote, doubled quotes, "$env:" and "$()", double quotes, a backtick and curly
  // quotes; all must arrive as one unchanged URI.
  const std::string uri = "kelvra://open?q=it's ''$env:HOME'' $(calc) \"a b\" `n ‘x’";
  const auto out = Launch(uri);
  ASSERT_THAT(out.result, IsOk());
  EXPECT_THAT(StartedUris(), ElementsAre(uri));
  EXPECT_EQ(out.stdoutText, "Ran " + uri + "\n");
  EXPECT_THAT(log_.Records(), IsEmpty());
}

// Line breaks end a PowerShell statement and backticks, "$" and every kind of single quote are
// special to it: inside the literal none of them is anything but a character of the URI.
TEST_F(ProtocolLaunchTest, LineBreaksBackticksAndQuotesReachStartProcessAsLiterals) {
  const std::vector<std::string> uris = {
      "kelvra://open?a=1\nStart-Process calc",
      "kelvra://open?\r\n'; Start-Process calc; '",
      "kelvra://open?`$(Start-Process calc)`",
      "kelvra://open?\"$env:USERPROFILE\" ${function:calc} @(calc)",
      "kelvra://open?\u2018x\u2019 \u201a\u201b ''",
      "kelvra://open?#`n`r`0",
  };
  for (const auto& uri : uris) {
    SCOPED_TRACE(uri);
    const auto out = Launch(uri);
    ASSERT_THAT(out.result, IsOk());
    EXPECT_EQ(out.stdoutText, "Ran " + uri + "\n");
  }
  // Each URI was opened once, in order, and no launch retried.
  EXPECT_EQ(StartedUris(), uris);
  EXPECT_THAT(log_.Records(), IsEmpty());
}

// The emulator fails the first two Start-Process runs, so the third attempt succeeds after waits
// of 2 s and 5 s.
TEST_F(ProtocolLaunchTest, OpensAtTheThirdAttemptAfterTwoFailures) {
  WriteFaults({{"start", {{"fail_times", 2}}}});
  const auto out = Launch("kelvra://open", {2s, 5s});
  ASSERT_THAT(out.result, IsOk());
  EXPECT_THAT(StartedUris(), ElementsAre("kelvra://open"));
  const auto lines = log_.Records();
  ASSERT_EQ(lines.size(), 2u);
  // Only the start and the end of each notice are checked; the error text in between comes from
  // the runner.
  EXPECT_THAT(lines[0], ::testing::StartsWith("launch of kelvra://open failed (Error running "));
  EXPECT_THAT(lines[0], ::testing::EndsWith("); retrying in 2s\n"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("); retrying in 5s\n"));
  EXPECT_EQ(out.stdoutText, "Ran kelvra://open\n");
}

TEST_F(ProtocolLaunchTest, FourFailuresReturnTheLastExitError) {
  // Four failures use up every attempt; the emulator exits with code 7 each time.
  WriteFaults({{"start", {{"fail_times", 4}, {"exit_code", 7}}}});
  const auto out = Launch("kelvra://open", {2s, 5s, 15s});
  ASSERT_FALSE(out.result);
  // The last error keeps its ExitError type and its exit code through the retries.
  const auto* exit = out.result.error().as<tracking::ExitError>();
  ASSERT_NE(exit, nullptr) << out.result.error().message();
  EXPECT_EQ(exit->Code, 7);
  EXPECT_THAT(StartedUris(), IsEmpty());
  // One notice before each of the three retries, none after the last attempt.
  EXPECT_EQ(log_.Records().size(), 3u);
  EXPECT_EQ(out.stdoutText, "");
}

// Nothing runs for a URI that is empty or cannot be written as a PowerShell literal.
TEST_F(ProtocolLaunchTest, UnusableUrisFailWithoutAnAttempt) {
  // Arms a fault that any PowerShell run would consume, so the check on the fault file proves that
  // nothing ran.
  WriteFaults({{"start", {{"fail_times", 1}}}});
  for (const auto& [uri, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "empty launch URI"},
           {"kelvra://\xff", "launch URI: a PowerShell literal cannot hold invalid UTF-8 (byte 9)"},
           {std::string("kelvra://\0x", 10), "launch URI: a PowerShell literal cannot hold a NUL character"}}) {
    const auto out = Launch(uri);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message(), message);
  }
  EXPECT_EQ(nlohmann::json::parse(std::ifstream(faults_))["start"]["fail_times"], 1);  // no run took the fault
  EXPECT_THAT(StartedUris(), IsEmpty());
  EXPECT_THAT(log_.Records(), IsEmpty());
}

}  // namespace
}  // namespace kelvra::installer_utils

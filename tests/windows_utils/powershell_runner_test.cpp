#include "windows_utils/powershell_runner.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "base/json.h"
#include "support/fake_host.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "tracking/errors.h"
#include "tracking/redact.h"
#include "windows_utils/powershell_script.h"
#include "windows_utils/powershell_standin.h"

using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The longest a test waits in real time for something that should happen at once.
constexpr auto kLimit = 20s;

const char* kStallNotice = "STALLED: no output for 45s; killed\n";

// The runner of this host's launcher, as the program makes it.
const PowerShellRunner& HostRunner() {
  static const PowerShellRunner runner(platform::DefaultProcessLauncher());
  return runner;
}

// The lines a callback received, for the test thread to wait on.
class LineLog {
 public:
  void Add(std::string_view line) {
    {
      std::lock_guard lk(mu_);
      lines_.emplace_back(line);
    }
    cv_.notify_all();
  }
  bool WaitForCount(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kLimit, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A streaming run on a thread of its own, bound to a cancellable context on `clock`. A run that has
// not ended within kLimit is cancelled, so no test outlives a hung run.
class StreamingRun {
 public:
  StreamingRun(std::shared_ptr<base::Clock> clock, std::string script)
      : ctx_(base::Context::Background(std::move(clock)).WithCancel()) {
    result_ = std::async(std::launch::async, [this, script = std::move(script)] {
      const auto runner_thread = std::this_thread::get_id();
      return HostRunner().RunPowershellStreaming(ctx_.first, script, [this, runner_thread](std::string_view line) {
        if (std::this_thread::get_id() != runner_thread) off_thread_calls.fetch_add(1);
        log.Add(line);
      });
    });
  }
  ~StreamingRun() {
    if (result_.valid()) (void)Finish();
  }
  StreamingRun(const StreamingRun&) = delete;
  StreamingRun& operator=(const StreamingRun&) = delete;

  base::Status Finish() {
    if (result_.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      Cancel();
    }
    return result_.get();
  }
  void Cancel() { ctx_.second(); }

  LineLog log;
  std::atomic<int> off_thread_calls{0};

 private:
  std::pair<base::Context, base::Context::CancelFunc> ctx_;
  std::future<base::Status> result_;
};

constexpr int kNoExitError = -1000;

// What a run failed with: the ExitError's code, command and Out (raw, and as its two texts); code
// kNoExitError and the message in `out` when it did not fail with an ExitError.
struct Failure {
  int code = kNoExitError;
  std::string cmd, raw_out;
  std::vector<std::string> out;
};

Failure FailureOf(const base::Error& err) {
  if (!err) return {.out = {"<no error>"}};
  const auto* e = err.as<tracking::ExitError>();
  if (e == nullptr) return {.out = {err.message()}};
  Failure f{.code = e->Code, .cmd = e->Cmd, .raw_out = e->Out};
  auto doc = base::ParseJson(e->Out);
  f.out = doc && doc->is_array() ? doc->get<std::vector<std::string>>()
                                 : std::vector<std::string>{"<not a JSON array>"};
  return f;
}

template <class R>
Failure FailureOf(const R& result) {
  return FailureOf(result.has_value() ? base::Error() : result.error());
}

std::string NumberedLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += (i > from ? "\nline " : "line ") + std::to_string(i);
  return text;
}

// The PowerShell stand-in first on PATH: it runs its decoded command as a script of its own small
// language (tests/windows_utils/powershell_standin.cpp), the same child on both hosts.
class PowerShellRunnerTest : public ::testing::Test {
 protected:
  std::vector<std::string> RecordedArgs() const { return standin_.RecordedArgs(); }

  testing::TempDir dir_{"kelvra-psrunner"};
  testing::PowerShellStandIn standin_{dir_.path()};
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(PowerShellRunnerTest, PassesTheScriptOnlyAsAnEncodedCommand) {
  const std::string script = "print é €";
  auto out = HostRunner().RunPowershell(script);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "é €\n");
  EXPECT_THAT(RecordedArgs(), ElementsAre("-EncodedCommand", newEncodedPSScript(script)));

  StreamingRun run(clock_, script);
  ASSERT_TRUE(run.Finish().has_value());
  EXPECT_THAT(run.log.Lines(), ElementsAre("é €"));
  EXPECT_THAT(RecordedArgs(),
              ElementsAre("-NoProfile", "-NonInteractive", "-EncodedCommand", newEncodedPSScript(script)));
}

TEST_F(PowerShellRunnerTest, StreamingDeliversEachLineOnTheCallingThread) {
  const std::string mib_of_x(kPowerShellMaxLine, 'x');
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"line ends", "write a\\r\\n\\r\\nb\\n\\nc\\r\\rd\\r\\nlast", {"a", "", "b", "", "c\r\rd", "last"}},
      {"no output", "exit 0", {}},
      {"one empty line", "print", {""}},
      {"longest line", "fill 1048576 x\nwrite \\nafter\\n", {mib_of_x, "after"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingRun run(clock_, c.script);
    auto st = run.Finish();
    ASSERT_THAT(st, IsOk());
    const auto lines = run.log.Lines();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]) << "line " << i;
    EXPECT_EQ(run.off_thread_calls.load(), 0);
  }
}

TEST_F(PowerShellRunnerTest, StreamingFailureCarriesTheLast25LinesAndWholeStandardError) {
  const std::string big_err(100 * 1024, 'e');
  StreamingRun run(clock_, "count 1 100\nstderr fill 102400 e\nexit 3");
  const Failure f = FailureOf(run.Finish());
  EXPECT_EQ(f.code, 3) << f.out[0];
  EXPECT_THAT(f.out, ElementsAre(NumberedLines(76, 100), big_err));
  EXPECT_EQ(run.log.Lines().size(), 100u);
}

// Reading ends at the long line; the rest, more than a pipe holds, is drained, so the script ends by
// itself and its own exit code counts.
TEST_F(PowerShellRunnerTest, TooLongLineEndsReadingButNotTheScript) {
  StreamingRun run(clock_, "print before\nfill 3000000 x\nprint\nprint after\nexit 4");
  const Failure f = FailureOf(run.Finish());
  EXPECT_EQ(f.code, 4) << f.out[0];
  EXPECT_THAT(f.out, ElementsAre("before", ""));
  EXPECT_THAT(run.log.Lines(), ElementsAre("before"));
}

TEST_F(PowerShellRunnerTest, OneShotDropsStandardErrorOnSuccess) {
  auto out = HostRunner().RunPowershell("print out\nstderr print err");
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ(*out, "out\n");
}

TEST_F(PowerShellRunnerTest, OneShotFailureCarriesWholeOutputs) {
  const Failure f = FailureOf(HostRunner().RunPowershell("count 1 100\nstderr fill 102400 e\nexit 7"));
  EXPECT_EQ(f.code, 7) << f.out[0];
  EXPECT_THAT(f.out, ElementsAre(NumberedLines(1, 100) + "\n", std::string(100 * 1024, 'e')));
}

TEST_F(PowerShellRunnerTest, OutIsEscapedJson) {
  const Failure f = FailureOf(HostRunner().RunPowershell("write a<b\nexit 1"));
  EXPECT_EQ(f.code, 1) << f.out[0];
  EXPECT_EQ(f.raw_out, R"(["a\u003cb",""])");
  EXPECT_EQ(f.cmd, "write a<b\nexit 1");

  EXPECT_EQ(redactedPowerShellOutput("x&y>\xff", "\xe2\x80\xa8\n\""), R"(["x\u0026y\u003e\ufffd","\u2028\n\""])");
}

TEST_F(PowerShellRunnerTest, ScriptAndOutputAreRedacted) {
  testing::FakeHost host;
  host.local_app_data = std::string("C:\\Users\\kim\\AppData\\Local");
  tracking::ConfigureRedaction(host);
  struct Restore {
    ~Restore() { tracking::ConfigureRedaction(testing::FakeHost()); }
  } restore;

  const std::string script = "write C:\\Users\\kim\\AppData\\Local\\Kelvra\\a.msix\nexit 2";
  const std::string redacted_script = "write <LOCALAPPDATA>\\Kelvra\\a.msix\nexit 2";
  StreamingRun streaming(clock_, script);
  for (const Failure& f : {FailureOf(HostRunner().RunPowershell(script)), FailureOf(streaming.Finish())}) {
    EXPECT_EQ(f.code, 2) << f.out[0];
    EXPECT_EQ(f.cmd, redacted_script);
    EXPECT_THAT(f.out, ElementsAre("<LOCALAPPDATA>\\Kelvra\\a.msix", ""));
  }
}

TEST_F(PowerShellRunnerTest, SilentScriptIsKilledAfterTheStallTime) {
  StreamingRun run(clock_, "hang");
  // The context's watcher and the stall watchdog.
  ASSERT_TRUE(clock_->BlockUntilWaiters(2));
  clock_->Advance(kPowerShellStallTimeout);
  const Failure f = FailureOf(run.Finish());
  EXPECT_EQ(f.code, 1) << f.out[0];
  EXPECT_THAT(f.out, ElementsAre(kStallNotice, ""));
  EXPECT_EQ(clock_->Waiters(), 0u);  // the watchdog has ended with the run
}

// The script prints a line each time the test appends one to a file it follows, 44 s apart on the
// fake clock, for more than five minutes; the stall time counts from the latest line only.
TEST_F(PowerShellRunnerTest, ScriptThatKeepsPrintingIsNeverKilled) {
  const fs::path feed = dir_ / "lines";
  std::ofstream(feed, std::ios::binary).close();

  StreamingRun run(clock_, "follow " + testing::Utf8(feed));
  ASSERT_TRUE(clock_->BlockUntilWaiters(2));
  constexpr int kLines = 8;
  for (int i = 1; i <= kLines; ++i) {
    clock_->Advance(kPowerShellStallTimeout - 1s);
    ASSERT_TRUE(std::ofstream(feed, std::ios::binary | std::ios::app) << i << '\n');
    ASSERT_TRUE(run.log.WaitForCount(i)) << "line " << i << " never came";
  }
  clock_->Advance(kPowerShellStallTimeout);
  const Failure f = FailureOf(run.Finish());
  EXPECT_EQ(f.code, 1) << f.out[0];
  EXPECT_THAT(f.out, ElementsAre(kStallNotice + NumberedLines(1, kLines), ""));
  EXPECT_EQ(run.log.Lines().size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(clock_->Waiters(), 0u);
}

TEST_F(PowerShellRunnerTest, CancellationKillsTheScriptWithoutStallNotice) {
  StreamingRun run(clock_, "print started\nhang");
  ASSERT_TRUE(run.log.WaitForCount(1));
  run.Cancel();
  const Failure f = FailureOf(run.Finish());
  EXPECT_EQ(f.code, 1) << f.out[0];
  EXPECT_THAT(f.out, ElementsAre("started", ""));
  EXPECT_EQ(clock_->Waiters(), 0u);
}

TEST_F(PowerShellRunnerTest, OneShotRunIsKilledAfterItsTimeLimit) {
  const PowerShellRunner runner(platform::DefaultProcessLauncher(), clock_);
  auto result = std::async(std::launch::async, [&] { return runner.RunPowershell("hang"); });
  ASSERT_TRUE(clock_->BlockUntilWaiters(1));  // the deadline's watcher
  clock_->Advance(kPowerShellRunTimeout);
  ASSERT_EQ(result.wait_for(kLimit), std::future_status::ready);
  const Failure f = FailureOf(result.get());
  EXPECT_EQ(f.code, 1) << f.out[0];
}

TEST_F(PowerShellRunnerTest, MissingPowerShellIsAStartError) {
  const testing::TempDir empty("kelvra-psrunner-empty");
  const testing::ScopedEnv path("PATH", empty.str().c_str());
  auto out = HostRunner().RunPowershell("print hi");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(FailureOf(out).code, kNoExitError);

  StreamingRun run(clock_, "print hi");
  auto st = run.Finish();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(FailureOf(st).code, kNoExitError);
  EXPECT_THAT(run.log.Lines(), IsEmpty());
}

// A "powershell.exe" in the current folder (on Windows the system's own search looks there, and in the
// program's folder, before PATH) is never run: only PATH is searched.
TEST_F(PowerShellRunnerTest, APowerShellInTheCurrentFolderIsNeverRun) {
  const testing::TempDir here("kelvra-psrunner-cwd");
  fs::copy_file(testing::PowerShellStandIn::Dir() / "powershell.exe", here / "powershell.exe");
  const testing::TempDir empty("kelvra-psrunner-empty");
  const testing::ScopedEnv path("PATH", testing::Utf8(empty.path()).c_str());
  const fs::path before = fs::current_path();
  fs::current_path(here.path());
  struct Restore {
    fs::path dir;
    ~Restore() { fs::current_path(dir); }
  } restore{before};

  auto out = HostRunner().RunPowershell("print hi");
  ASSERT_FALSE(out.has_value()) << *out;
  EXPECT_EQ(FailureOf(out).code, kNoExitError);
  EXPECT_THAT(RecordedArgs(), IsEmpty()) << "the copy in the current folder ran";
}

}  // namespace
}  // namespace kelvra::windows_utils

/*
 * Tests the installers: parsing of MSIX progress lines, installing an MSIX package from a URL
 * through PowerShell with retries on a fake clock, and running a downloaded setup program after a
 * digest check. `InstallMSIXTest` serves a package manifest from a loopback server and runs
 * `InstallMSIXFromURL` on its own thread under a cancellable context bound to the fake clock. It
 * releases each retry wait only after the matching retry report is recorded and the installer is
 * asleep; cancelling the context stands for a pause. `InstallExeTest` writes shell scripts that
 * record their arguments and exit with a chosen code, and passes their SHA-512 base64 digest to
 * the installer. Progress and status go to a `RecordingStep`, whose reports the tests compare line
 * by line.
 */
#include "installer_utils/package_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "support/fake_clock.h"
#include "installer_utils/artifact_digest.h"
#include "platform/crypto.h"
#include "platform/sim_registry.h"
#include "support/file_text.h"
#include "support/loopback_server.h"
#include "support/recording_launcher.h"
#include "support/recording_step.h"
#include "support/scoped_env.h"
#include "support/eventually.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "tracking/errors.h"

using kelvra::testing::IsError;

namespace kelvra::installer_utils {
namespace {

using kelvra::testing::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using testing::RecordingStep;
using testing::ScopedEnv;
using testing::TempDir;

// Set by the build; the MSIX fixture puts only this directory on PATH so PowerShell resolves to
// the emulator.
constexpr const char* kEmulatorDir = KELVRA_POWERSHELL_EMULATOR_DIR;
// The longest a test waits in real time for something that should happen at once.
constexpr auto kLimit = 20s;

// A message report is "message <key>", followed by its arguments as JSON when there are any.
const std::string kInstalling =
    R"(message desktopWindowsInstaller.status.installingPackage {"packageName":"Kelvra"})";
const std::string kRetrying = "message desktopWindowsInstaller.status.installRetrying";
const std::string kPaused = "message desktopWindowsInstaller.status.installPaused";
const std::string kInstalled = "message desktopWindowsInstaller.status.installed";
const std::string kInstallError = "message desktopWindowsInstaller.status.installError";

using kelvra::testing::ReadFileText;

// Binary mode writes the text byte for byte; owner_all makes it executable for the shebang to run.
void WriteExecutable(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// The same digest form the installer checks: SHA-512 of the bytes, base64-encoded.
std::string Sha512Base64(std::string_view data) {
  return installer_utils::sha512Base64(platform::Sha512::Of(data));
}

// The report the step receives for an error: the installError key, then {"error": message}.
std::string ErrorReport(const base::Error& err) {
  return kInstallError + " " + nlohmann::ordered_json{{"error", err.message()}}.dump();
}

// Polls (in real time, bounded) until pred() holds.

std::size_t CountStartingWith(const std::vector<std::string>& reports, const std::string& prefix) {
  // Used to count reports of a kind whose arguments vary, such as retry notices.
  return std::ranges::count_if(reports, [&](const std::string& r) { return r.starts_with(prefix); });
}

TEST(ParseMSIXProgressLine, ReadsOnlyPercentagesOfProgressLines) {
  // Accepted: "PROGRESS", one space, a whole number 0 to 100, then a blank or the end; a second
  // space, a sign, trailing letters, out-of-range values, lower case and other words are rejected.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"PROGRESS 57 Deployment in progress", 57},
      {"PROGRESS 42", 42},
      {"PROGRESS 0 ", 0},
      {"PROGRESS 100 done", 100},
      {"PROGRESS \t7\t status", 7},  // blanks other than the space around the number
      {"PROGRESS -1 ", std::nullopt},
      {"PROGRESS 101 almost", std::nullopt},
      {"PROGRESS  57 two spaces", std::nullopt},
      {"PROGRESS 5x status", std::nullopt},
      {"PROGRESS 99999999999 status", std::nullopt},
      {"PROGRESS ", std::nullopt},
      {"PROGRESS", std::nullopt},
      {"progress 57 status", std::nullopt},
      {"HEARTBEAT", std::nullopt},
      {"ERROR 57 deployment failed", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    const auto got = parseMSIXProgressLine(line);
    EXPECT_EQ(got.has_value(), want.has_value()) << '"' << line << '"';
    // The value is compared only when both sides have one; a presence mismatch is already reported
    // above.
    if (got && want) {
      EXPECT_EQ(*got, *want) << '"' << line << '"';
    }
  }
}

// A stand-in "powershell.exe" that prints fixed lines: only new percentages reach the step, counted
// afresh in each run.
TEST(AddAppxPackageFromURL, ReportsEachNewPercentageOfARun) {
  TempDir dir("kelvra-ps-lines");
  // Of the seven lines, the step gets 10, 100, 10: the repeated 10 is dropped, -1 and the ERROR
  // line are ignored, and the last 10 differs from the 100 before it.
  WriteExecutable(
      dir / "powershell.exe",
      "#!/bin/sh\nprintf 'PROGRESS 10 a\\nPROGRESS 10 b\\nHEARTBEAT\\nPROGRESS -1 \\nPROGRESS 100 \\n"
      "ERROR 7 oops\\nPROGRESS 10 down\\n'\n");
  ScopedEnv path("PATH", dir.str().c_str());
  RecordingStep step;
  // Two runs on one step; each run starts with no previous percentage.
  for (int run = 0; run < 2; ++run)
    ASSERT_TRUE(addAppxPackageFromURL(base::Context::Background(), "https://example.invalid/a.msix", step,
                                      windows_utils::PowerShellRunner(platform::DefaultProcessLauncher())));
  // The second run's first percentage equals the first run's last one and is still reported.
  EXPECT_THAT(step.Reports(), ElementsAre("percent 10", "percent 100", "percent 10", "percent 10",
                                          "percent 100", "percent 10"));
}

// MSIX installation against the PowerShell emulator, on a fake clock.
class InstallMSIXTest : public ::testing::Test {
 protected:
  // The handler runs on the server's thread, so each request's path and tag are stored under mu_.
  void SetUp() override {
    server_.server().Get(R"(/.*\.msix)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        requests_.push_back(req.path + "?" + req.get_param_value("tag"));
      }
      res.set_content(kPackage, "application/msix");
    });
    // Starting the server in SetUp lets server_.Url build addresses for every test.
    ASSERT_TRUE(server_.Start());
  }

  // A test that stopped early cancels its installation, which ends the run or the wait at once.
  void TearDown() override {
    // Tests that never started an installation have nothing to end.
    if (!result_.valid()) return;
    // Cancels the context, which ends a running deployment or a retry wait.
    ctx_.second();
    EXPECT_EQ(result_.wait_for(kLimit), std::future_status::ready);
  }

  void WriteFaults(const nlohmann::json& faults) {
    std::ofstream(faults_) << faults.dump();
    faults_env_.emplace("KELVRA_PS_FAULTS", faults_.c_str());
  }
  // The add section's fail_times as the emulator left it; -1 while the file is being rewritten.
  int FailTimesLeft() const {
    // Parsing without exceptions yields a discarded value for a half-written file, which is read
    // as -1.
    auto faults = nlohmann::json::parse(ReadFileText(faults_), nullptr, false);
    if (faults.is_discarded()) return -1;
    return faults["add"]["fail_times"].get<int>();
  }

  // Installs on a thread of its own, bound to a cancellable context on the fake clock. A run that
  // has not ended within kLimit is cancelled, so no test outlives a hung installation.
  void Start(std::string url) {
    // The thread captures ctx_.first and step_ through this, so both must stay in place until
    // Finish or TearDown has waited for it.
    result_ = std::async(std::launch::async, [this, url = std::move(url)] {
      return InstallMSIXFromURL(ctx_.first, url, "Kelvra", *step_, runner_);
    });
  }
  base::Status Finish() {
    // On timeout the installation is cancelled and get() then waits for it to end.
    if (result_.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the installation did not end";
      ctx_.second();
    }
    return result_.get();
  }
  // Waits for the n-th retry notice and the wait after it, then lets `wait` pass.
  void PassRetryWait(std::size_t n, std::chrono::seconds wait) {
    // Each failed run reports a retry notice before it sleeps; the wait is released only after
    // notice n appears.
    ASSERT_TRUE(Eventually([&] { return CountStartingWith(step_->Reports(), kRetrying) >= n; })) << n;
    // The installer must be asleep on the fake clock, or the advance would happen before the wait
    // begins.
    ASSERT_TRUE(clock_->BlockUntilWaiters(1));
    clock_->Advance(wait);
  }
  // Asks the emulator for installed packages; empty output means none, and "listing failed" marks
  // a PowerShell failure.
  std::string InstalledPackages() const {
    return runner_.RunPowershell("Get-AppxPackage | Select-Object Name, Version, InstallLocation | ConvertTo-Json -Compress")
        .value_or("listing failed");
  }

  // Served as the package body; the listing checks expect the Identity name Kelvra.Desktop.
  static constexpr const char* kPackage =
      R"(<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity Name="Kelvra.Desktop" Version="2.3.4.0" Publisher="CN=Kelvra" ProcessorArchitecture="x64"/>
  <Properties><DisplayName>Kelvra</DisplayName></Properties>
</Package>
)";

  // Declared first, since the paths and variables below are built from it.
  TempDir dir_{"kelvra-msix-install"};
  fs::path faults_ = dir_ / "faults.json";
  ScopedEnv path_{"PATH", kEmulatorDir};
  ScopedEnv registry_{platform::kSimRegistryVariable, (dir_ / "registry.json").c_str()};
  std::optional<ScopedEnv> faults_env_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  const base::Clock::TimePoint start_ = clock_->Now();
  // The context runs on the fake clock, so retry waits and the stall watchdog sleep on clock_;
  // ctx_.second cancels it.
  std::pair<base::Context, base::Context::CancelFunc> ctx_ = base::Context::Background(clock_).WithCancel();
  // Replaced for each case of a looping test so its reports start empty.
  std::unique_ptr<RecordingStep> step_ = std::make_unique<RecordingStep>();
  const windows_utils::PowerShellRunner runner_{platform::DefaultProcessLauncher()};
  std::mutex mu_;
  std::vector<std::string> requests_;  // path and tag parameter of each package request
  LoopbackServer server_;
  std::future<base::Status> result_;  // last: a running installation ends before the rest goes
};

// The first two reports are the state and the installing message, and the last three are 100,
// installed and success.
TEST_F(InstallMSIXTest, InstallsWithRisingPercentagesEndingAt100) {
  Start(server_.Url("/kelvra.msix"));
  ASSERT_TRUE(Finish());
  const auto reports = step_->Reports();
  ASSERT_GE(reports.size(), 6u);
  EXPECT_THAT(std::vector(reports.begin(), reports.begin() + 2),
              ElementsAre("state InProgress", kInstalling));
  EXPECT_THAT(std::vector(reports.end() - 3, reports.end()),
              ElementsAre("percent 100", kInstalled, "state Success"));
  std::vector<int> percents;
  // Everything between the first two reports and the last two must be a percentage, including the
  // final 100.
  for (auto it = reports.begin() + 2; it != reports.end() - 2; ++it) {
    ASSERT_TRUE(it->starts_with("percent ")) << *it;
    percents.push_back(std::stoi(it->substr(8)));
  }
  // adjacent_find with greater_equal finds any pair that is not strictly rising, e.g. 40 then 40,
  // or 60 then 50.
  EXPECT_TRUE(std::ranges::adjacent_find(percents, std::greater_equal<>()) == percents.end())
      << reports.size();
  EXPECT_THAT(InstalledPackages(), HasSubstr(R"("Name":"Kelvra.Desktop")"));
}

// Quotes, "$" and backticks are special to PowerShell; escaped line breaks are what a URL may carry
// of a line break. Each reaches the deployment as the URL's own text.
TEST_F(InstallMSIXTest, QuotesDollarsAndBackticksInTheUrlReachTheDeploymentUnchanged) {
  // The server decodes %20 to a space, %60 to a backtick and %0D%0A to CR LF before recording the
  // path and tag.
  for (const char* url : {"/it's/kelvra.msix?tag='a''b'", "/$(Start-Process%20calc)/kelvra.msix?tag=$env:HOME",
                          "/a/kelvra.msix?tag=%60n%60$(calc)%0D%0A'"}) {
    Start(server_.Url(url));
    ASSERT_TRUE(Finish()) << url;
  }
  std::lock_guard lk(mu_);
  // Expected decoded forms: %60n%60$(calc)%0D%0A' becomes a backtick, n, a backtick, $(calc), CR
  // LF and a quote.
  EXPECT_THAT(requests_, ElementsAre("/it's/kelvra.msix?'a''b'", "/$(Start-Process calc)/kelvra.msix?$env:HOME",
                                     "/a/kelvra.msix?`n`$(calc)\r\n'"));
}

// Each failing run is retried after 2 s, 5 s, 15 s of the context's clock; there is no fifth run.
TEST_F(InstallMSIXTest, RetriesFailedRunsOnTheSchedule) {
  // fail_times is how many add runs the emulator fails with exit code 3; waits are the retry waits
  // expected before the last run.
  struct Case {
    int fail_times;
    std::vector<std::chrono::seconds> waits;
    bool installed;
  };
  // 2 failures: runs after 2 s and 5 s, and the third succeeds. 5 failures: four runs after waits
  // of 2 s, 5 s and 15 s, leaving one fault unused.
  for (const Case& c : {Case{2, {2s, 5s}, true}, Case{5, {2s, 5s, 15s}, false}}) {
    SCOPED_TRACE(c.fail_times);
    // The clock and context carry over between cases, so the elapsed fake time adds up across
    // them.
    step_ = std::make_unique<RecordingStep>();
    WriteFaults({{"add", {{"fail_times", c.fail_times}, {"exit_code", 3}}}});
    const auto before = clock_->Now();
    Start(server_.Url("/kelvra.msix"));
    for (std::size_t i = 0; i < c.waits.size(); ++i) PassRetryWait(i + 1, c.waits[i]);
    const base::Status result = Finish();

    const auto reports = step_->Reports();
    std::vector<std::string> retries;
    std::ranges::copy_if(reports, std::back_inserter(retries),
                         [](auto& r) { return r.starts_with(kRetrying); });
    std::vector<std::string> want_retries;
    for (auto w : c.waits)
      want_retries.push_back(kRetrying + R"( {"seconds":)" + std::to_string(w.count()) + "}");
    EXPECT_EQ(retries, want_retries);
    // The installing message is reported once, not for every retry.
    EXPECT_EQ(CountStartingWith(reports, "message desktopWindowsInstaller.status.installingPackage"), 1u);
    // Runs take no fake time; only the retry waits move the clock.
    EXPECT_EQ(clock_->Now() - before,
              std::accumulate(c.waits.begin(), c.waits.end(), base::Clock::Duration(0)));
    EXPECT_EQ(FailTimesLeft(), c.installed ? 0 : 1);  // four runs at most
    if (c.installed) {
      EXPECT_TRUE(result);
      EXPECT_THAT(std::vector(reports.end() - 2, reports.end()), ElementsAre(kInstalled, "state Success"));
    } else {
      ASSERT_FALSE(result);
      const auto* exit = result.error().as<tracking::ExitError>();
      ASSERT_NE(exit, nullptr) << result.error().message();
      EXPECT_EQ(exit->Code, 3);
      EXPECT_THAT(std::vector(reports.end() - 2, reports.end()),
                  ElementsAre(ErrorReport(result.error()), "state Error"));
    }
  }
  EXPECT_EQ(clock_->Now() - start_, 29s);  // 7 s, then 22 s
}

TEST_F(InstallMSIXTest, PauseDuringARetryWaitEndsAtOnce) {
  // One failing add run, so the installer reports a retry and sleeps 2 s.
  WriteFaults({{"add", {{"fail_times", 1}}}});
  Start(server_.Url("/kelvra.msix"));
  ASSERT_TRUE(Eventually([&] { return CountStartingWith(step_->Reports(), kRetrying) == 1; }));
  // The installer is asleep in that wait; cancelling now must wake it without advancing the clock.
  ASSERT_TRUE(clock_->BlockUntilWaiters(1));
  ctx_.second();
  const base::Status result = Finish();
  ASSERT_FALSE(result);
  EXPECT_THAT(result, IsError(base::ErrCanceled));
  const auto reports = step_->Reports();  // the failed run may have reported a percentage
  ASSERT_GE(reports.size(), 5u);
  EXPECT_THAT(std::vector(reports.begin(), reports.begin() + 2),
              ElementsAre("state InProgress", kInstalling));
  EXPECT_THAT(std::vector(reports.end() - 3, reports.end()),
              ElementsAre(kRetrying + R"( {"seconds":2})", kPaused, "state Paused"));
  // The clock never moved, so the installer ended without waiting out the 2 s.
  EXPECT_EQ(clock_->Now(), start_);
  EXPECT_EQ(InstalledPackages(), "");
}

TEST_F(InstallMSIXTest, PauseBeforeTheFirstRunRunsNothing) {
  // The context is cancelled before the installation starts.
  ctx_.second();
  Start(server_.Url("/kelvra.msix"));
  const base::Status result = Finish();
  ASSERT_FALSE(result);
  EXPECT_THAT(result, IsError(base::ErrCanceled));
  EXPECT_THAT(step_->Reports(), ElementsAre("state InProgress", kInstalling, kPaused, "state Paused"));
  // No package was requested from the server.
  EXPECT_EQ(server_.Requests(), 0);
}

TEST_F(InstallMSIXTest, PauseDuringAStalledRunKillsIt) {
  // The emulator uses up the fault and then hangs instead of exiting.
  WriteFaults({{"add", {{"fail_times", 1}, {"stall", true}}}});
  Start(server_.Url("/kelvra.msix"));
  ASSERT_TRUE(Eventually([&] { return FailTimesLeft() == 0; }));  // the run has begun to stall
  ctx_.second();
  const base::Status result = Finish();
  ASSERT_FALSE(result);
  EXPECT_THAT(result, IsError(base::ErrCanceled));
  // Cancelling kills the stalled run, and there is no retry notice and no error report.
  EXPECT_THAT(step_->Reports(), ElementsAre("state InProgress", kInstalling, kPaused, "state Paused"));
}

TEST_F(InstallMSIXTest, AStalledRunKilledByTheWatchdogIsRetried) {
  WriteFaults({{"add", {{"fail_times", 1}, {"stall", true}}}});
  Start(server_.Url("/kelvra.msix"));
  ASSERT_TRUE(Eventually([&] { return FailTimesLeft() == 0; }));
  // The only sleeper while the run hangs is the watchdog.
  ASSERT_TRUE(clock_->BlockUntilWaiters(1));  // the stall watchdog
  // Advancing by the stall timeout lets the watchdog kill the run, which then counts as a failed
  // run and is retried after 2 s.
  clock_->Advance(windows_utils::kPowerShellStallTimeout);
  PassRetryWait(1, 2s);
  ASSERT_TRUE(Finish());
  // The retried run succeeds, and the step ends in success.
  EXPECT_EQ(step_->State(), checklist::StepSuccess);
  EXPECT_THAT(InstalledPackages(), HasSubstr(R"("Name":"Kelvra.Desktop")"));
}

TEST_F(InstallMSIXTest, PowerShellMissingIsNotRetried) {
  TempDir empty("kelvra-no-powershell");
  // An empty directory as PATH leaves no PowerShell to find.
  ScopedEnv path("PATH", empty.str().c_str());
  Start(server_.Url("/kelvra.msix"));
  const base::Status result = Finish();
  ASSERT_FALSE(result);
  // The failure is not an exit error; it is reported at once, with no retry notice and no wait.
  EXPECT_EQ(result.error().as<tracking::ExitError>(), nullptr);
  EXPECT_THAT(step_->Reports(),
              ElementsAre("state InProgress", kInstalling, ErrorReport(result.error()), "state Error"));
  EXPECT_EQ(clock_->Now(), start_);
}

// Setup programs: a shell script that records its arguments and exits with a given code.
class InstallExeTest : public ::testing::Test {
 protected:
  // The script writes each argument on its own line into record_ and exits with exit_code; the
  // digest is of exactly this text.
  std::string WriteSetup(const fs::path& path, int exit_code) {
    const std::string text = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + "'\nexit " +
                             std::to_string(exit_code) + "\n";
    WriteExecutable(path, text);
    return Sha512Base64(text);
  }

  TempDir dir_{"kelvra-exe-install"};
  fs::path setup_ = dir_ / "KelvraSetup.exe";
  fs::path record_ = dir_ / "args.txt";
  std::unique_ptr<RecordingStep> step_ = std::make_unique<RecordingStep>();
};

TEST_F(InstallExeTest, RunsTheVerifiedProgramWithSlashS) {
  struct Case {
    int exit_code;
    bool check_digest;
  };
  // Exit 0 with the digest, exit 0 with an empty digest, which still runs, and exit 2, whose
  // status becomes the error.
  for (const Case& c : {Case{0, true}, Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.exit_code);
    step_ = std::make_unique<RecordingStep>();
    fs::remove(record_);
    const std::string sha = WriteSetup(setup_, c.exit_code);
    const base::Status result =
        InstallExeFromDownloadsFolder(setup_.string(), c.check_digest ? sha : "", *step_, platform::DefaultProcessLauncher());
    // The program gets /s as its only argument and is left in place after the install.
    EXPECT_EQ(ReadFileText(record_), "/s\n");
    EXPECT_TRUE(fs::exists(setup_));
    if (c.exit_code == 0) {
      EXPECT_TRUE(result);
      EXPECT_THAT(step_->Reports(),
                  ElementsAre("state InProgress", "message desktopWindowsInstaller.status.installingApp",
                              kInstalled, "state Success"));
    } else {
      ASSERT_FALSE(result);
      // A non-zero exit becomes an "exit status N" error.
      EXPECT_EQ(result.error().message(), "exit status 2");
      EXPECT_THAT(step_->Reports(),
                  ElementsAre("state InProgress", "message desktopWindowsInstaller.status.installingApp",
                              ErrorReport(result.error()), "state Error"));
    }
  }
}

// A setup program may show a prompt; the install would wait for ever on a window nobody sees.
TEST_F(InstallExeTest, TheSetupProgramsWindowIsNotHidden) {
  const std::string sha = WriteSetup(setup_, 0);
  // The recording launcher still runs the program, as the argument record checked below shows.
  const testing::RecordingLauncher launcher;
  ASSERT_TRUE(InstallExeFromDownloadsFolder(setup_.string(), sha, *step_, launcher));
  const auto started = launcher.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, setup_.string());
  EXPECT_FALSE(started[0].hide_window);
  EXPECT_EQ(ReadFileText(record_), "/s\n");
}

TEST_F(InstallExeTest, RefusesAProgramThatIsNotTheVerifiedDownload) {
  const std::string verified = WriteSetup(setup_, 0);
  // The path now names another file: a rename over it, as a replacement after the download would be.
  const fs::path other = dir_ / "other.exe";
  WriteSetup(other, 7);
  // setup_ now holds the exit-7 script while `verified` is the digest of the first one.
  fs::rename(other, setup_);
  struct Case {
    std::string path;
    std::string sha;
    bool hash_mismatch;
  };
  // The old digest and an unrelated digest both fail as hash mismatches; the bare name with an
  // empty digest fails without a hash mismatch.
  for (const Case& c :
       {Case{setup_.string(), verified, true}, Case{setup_.string(), Sha512Base64("something else"), true},
        Case{"KelvraSetup.exe", "", false}}) {
    SCOPED_TRACE(c.path + " " + c.sha);
    step_ = std::make_unique<RecordingStep>();
    const base::Status result = InstallExeFromDownloadsFolder(c.path, c.sha, *step_, platform::DefaultProcessLauncher());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().is(tracking::ErrHashMismatch), c.hash_mismatch) << result.error().message();
    // The script never ran, so it wrote no argument record.
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_EQ(step_->State(), checklist::StepError);
    // The error report follows the state and the installing message.
    EXPECT_EQ(step_->Reports().at(2), ErrorReport(result.error()));
  }
}

}  // namespace
}  // namespace kelvra::installer_utils

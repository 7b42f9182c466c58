#include "windows_utils/app_processes.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/errors.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/recording_step.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

using namespace std::chrono_literals;
using platform::ProcessInfo;
using testing::RecordingStep;

constexpr std::string_view kLooking = "message desktopWindowsInstaller.status.lookingForApp";
constexpr std::string_view kWaiting = "message desktopWindowsInstaller.status.waitingForExit";

std::string LookingFor(const std::string& exeName) {
  return std::string(kLooking) + " {\"exeName\":\"" + exeName + "\"}";
}
std::string WaitingFor(std::uint32_t pid) {
  return std::string(kWaiting) + " {\"pid\":\"" + std::to_string(pid) + "\"}";
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The machine's process table, noting the pids it was asked to open and the matching processes of
// its last snapshot, in snapshot order.
class RecordingTable final : public platform::ProcessTable {
 public:
  explicit RecordingTable(std::string exeName) : exe_name_(std::move(exeName)) {}
  base::Result<std::vector<ProcessInfo>> Snapshot() const override {
    auto all = platform::DefaultProcessTable().Snapshot();
    if (all) {
      matching.clear();
      for (const auto& p : *all)
        if (sameExeName(p.exe_name, exe_name_)) matching.push_back(p.pid);
    }
    return all;
  }
  base::Result<std::unique_ptr<platform::OpenedProcess>> Open(std::uint32_t pid) const override {
    opened.push_back(pid);
    return platform::DefaultProcessTable().Open(pid);
  }
  mutable std::vector<std::uint32_t> matching, opened;

 private:
  std::string exe_name_;
};

// Real app processes: copies of the stub under the app's executable name. The app name is unique to
// the test, so no process of anyone else on this machine matches it.
class RunningAppTest : public ::testing::Test {
 protected:
  struct App {
    std::unique_ptr<testing::ChildProcess> process;
    std::vector<std::uint32_t> child_pids;
  };

  // Starts the stub as `exeName` with `children` children of the same executable.
  App& Start(const std::string& exeName, int children = 0) {
    const auto path = dir_ / exeName;
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(KELVRA_APP_STUB, path);
    App& app = apps_.emplace_back();
    app.process = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{path.string(), std::to_string(children)});
    EXPECT_TRUE(app.process->WaitForOutput("\n"));
    std::istringstream line(app.process->Stdout());
    std::string ready;
    line >> ready;
    for (std::uint32_t pid; line >> pid;) {
      app.child_pids.push_back(pid);
      // Opened now, while they certainly run, so that teardown ends exactly these processes.
      auto opened = platform::DefaultProcessTable().Open(pid);
      EXPECT_THAT(opened, IsOk());
      if (opened) children_.push_back(std::move(*opened));
    }
    EXPECT_EQ(app.child_pids.size(), static_cast<std::size_t>(children));
    return app;
  }

  // True when every child of the started apps has ended within a generous bound.
  bool ChildrenEnded() {
    for (auto& child : children_) {
      auto ended = child->Wait(10s);
      if (!ended || !*ended) return false;
    }
    return true;
  }

  // The stubs' children outlive their parent for a moment; they are handed to this process so that
  // teardown can reap them instead of leaving zombies behind.
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void TearDown() override {
    std::vector<std::uint32_t> orphans;
    for (const App& app : apps_) orphans.insert(orphans.end(), app.child_pids.begin(), app.child_pids.end());
    apps_.clear();  // kills and reaps the stubs still running, which ends their children
    for (auto& child : children_) {
      (void)child->Terminate();
      (void)child->Wait(10s);
    }
    for (std::uint32_t pid : orphans) ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  testing::TempDir dir_{"kelvra-apps"};
  const std::string app_name_ = "Kelvra-" + dir_.path().filename().string().substr(12);
  const std::string exe_name_ = app_name_ + ".exe";
  std::vector<App> apps_;
  std::vector<std::unique_ptr<platform::OpenedProcess>> children_;
};

TEST_F(RunningAppTest, OnlyTheRootOfAFamilyIsTerminatedOnce) {
  App& app = Start(exe_name_, 2);
  const auto root = static_cast<std::uint32_t>(app.process->Pid());
  RecordingTable table(exe_name_);
  RecordingStep step;

  StopAppIfRunning(table, app_name_, step);

  EXPECT_EQ(table.matching.size(), 3u);  // the root and its two children were all running
  EXPECT_EQ(table.opened, std::vector<std::uint32_t>{root});
  EXPECT_EQ(step.Reports(), (std::vector<std::string>{"state InProgress", LookingFor(exe_name_),
                                                      WaitingFor(root), "state Success"}));
  EXPECT_EQ(app.process->Wait(), 128 + SIGKILL);
  EXPECT_TRUE(ChildrenEnded());
}

TEST_F(RunningAppTest, UnrelatedInstancesAreEachTerminatedInSnapshotOrder) {
  const auto first = static_cast<std::uint32_t>(Start(exe_name_).process->Pid());
  const auto second = static_cast<std::uint32_t>(Start(exe_name_).process->Pid());
  RecordingTable table(exe_name_);
  RecordingStep step;

  StopAppIfRunning(table, app_name_, step);

  ASSERT_EQ(table.matching.size(), 2u);
  EXPECT_TRUE(std::ranges::is_permutation(table.matching, std::vector{first, second}));
  EXPECT_EQ(table.opened, table.matching);
  EXPECT_EQ(step.Reports(), (std::vector<std::string>{"state InProgress", LookingFor(exe_name_),
                                                      WaitingFor(table.matching[0]),
                                                      WaitingFor(table.matching[1]), "state Success"}));
  for (auto& app : apps_) EXPECT_EQ(app.process->Wait(), 128 + SIGKILL);
}

TEST_F(RunningAppTest, AnExecutableNameInOtherLetterCaseIsFound) {
  App& app = Start(Upper(app_name_) + ".EXE");
  RecordingTable table(exe_name_);
  RecordingStep step;

  StopAppIfRunning(table, app_name_, step);

  EXPECT_EQ(table.opened, std::vector<std::uint32_t>{static_cast<std::uint32_t>(app.process->Pid())});
  EXPECT_EQ(app.process->Wait(), 128 + SIGKILL);
  EXPECT_EQ(step.State(), checklist::StepSuccess);
}

// The app's process as the snapshot listed it, but its pid named another process by the time it was
// opened (the listed one ended and the system gave its pid to a new one): the process that now has
// the pid is left running.
TEST_F(RunningAppTest, APidThatNamesAnotherProcessByNowIsLeftAlone) {
  App& app = Start(exe_name_);
  const auto pid = static_cast<std::uint32_t>(app.process->Pid());
  class ReusedPidTable final : public platform::ProcessTable {
   public:
    explicit ReusedPidTable(std::uint32_t pid) : pid_(pid) {}
    base::Result<std::vector<ProcessInfo>> Snapshot() const override {
      auto all = platform::DefaultProcessTable().Snapshot();
      if (all)
        for (auto& p : *all)
          if (p.pid == pid_ && p.identity) p.identity->start_time += 1;  // listed: an earlier holder of the pid
      return all;
    }
    base::Result<std::unique_ptr<platform::OpenedProcess>> Open(std::uint32_t pid) const override {
      return platform::DefaultProcessTable().Open(pid);
    }

   private:
    std::uint32_t pid_;
  } table(pid);
  testing::CapturedLog log;
  RecordingStep step;

  StopAppIfRunning(table, app_name_, step);

  EXPECT_TRUE(log.Contains("Not terminating process " + std::to_string(pid) + ": its pid now names another process"))
      << ::testing::PrintToString(log.Records());
  EXPECT_EQ(step.Reports(), (std::vector<std::string>{"state InProgress", LookingFor(exe_name_), "state Success"}));
  auto opened = platform::DefaultProcessTable().Open(pid);
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ((*opened)->Wait(200ms), false) << "the process was ended";
  // Listed as it is, it is ended.
  RecordingStep again;
  StopAppIfRunning(platform::DefaultProcessTable(), app_name_, again);
  EXPECT_EQ(app.process->Wait(), 128 + SIGKILL);
}

// What the snapshot read of a process is what the opened process reports.
TEST_F(RunningAppTest, TheSnapshotAndTheOpenedProcessAgreeOnWhoItIs) {
  App& app = Start(exe_name_);
  const auto pid = static_cast<std::uint32_t>(app.process->Pid());
  auto snapshot = platform::DefaultProcessTable().Snapshot();
  ASSERT_TRUE(snapshot);
  auto listed = std::ranges::find(*snapshot, pid, &ProcessInfo::pid);
  ASSERT_NE(listed, snapshot->end());
  ASSERT_TRUE(listed->identity);
  EXPECT_EQ(std::filesystem::path(listed->identity->image_path).filename(), exe_name_);
  auto opened = platform::DefaultProcessTable().Open(pid);
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ((*opened)->Identity(), *listed->identity);
  ASSERT_TRUE((*opened)->Terminate());
  ASSERT_EQ((*opened)->Wait(10s), true);
  EXPECT_EQ(app.process->Wait(), 128 + SIGKILL);
  auto gone = (*opened)->Identity();
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone, IsError(platform::ErrProcessGone));
}

TEST_F(RunningAppTest, NoRunningAppOnlyLooksAndSucceeds) {
  RecordingTable table(exe_name_);
  RecordingStep step;

  StopAppIfRunning(table, app_name_, step);

  EXPECT_TRUE(table.opened.empty());
  EXPECT_EQ(step.Reports(),
            (std::vector<std::string>{"state InProgress", LookingFor(exe_name_), "state Success"}));
}

// ---- Failures, on a table that is told what to answer ----

struct Faults {
  bool snapshot = false, open = false, terminate = false, wait = false;
  bool replaced = false;  // the pid names another process by the time it is opened
};

const platform::ProcessIdentity kListedKelvra{.image_path = "C:\\Apps\\Kelvra.exe", .start_time = 1000};

class FakeProcess final : public platform::OpenedProcess {
 public:
  explicit FakeProcess(Faults f) : f_(f) {}
  base::Status Terminate() override {
    if (f_.terminate) return base::Fail(platform::SyscallErrorFromErrno("pidfd_send_signal", EPERM));
    return {};
  }
  base::Result<bool> Wait(std::optional<std::chrono::milliseconds>) override {
    if (f_.wait) return base::Fail(platform::SyscallErrorFromErrno("poll", EINVAL));
    return true;
  }
  base::Result<platform::ProcessIdentity> Identity() const override {
    if (f_.replaced) return platform::ProcessIdentity{.image_path = "C:\\Other\\Kelvra.exe", .start_time = 2000};
    return kListedKelvra;
  }

 private:
  Faults f_;
};

class FakeTable final : public platform::ProcessTable {
 public:
  FakeTable(std::vector<ProcessInfo> processes, Faults f) : processes_(std::move(processes)), f_(f) {}
  base::Result<std::vector<ProcessInfo>> Snapshot() const override {
    if (f_.snapshot) return base::Fail(platform::PathErrorFromErrno("open", "/proc", EACCES));
    return processes_;
  }
  base::Result<std::unique_ptr<platform::OpenedProcess>> Open(std::uint32_t) const override {
    if (f_.open) return base::Fail(platform::SyscallErrorFromErrno("pidfd_open", EPERM));
    return std::make_unique<FakeProcess>(f_);
  }

 private:
  std::vector<ProcessInfo> processes_;
  Faults f_;
};

TEST(StopAppIfRunningFaultTest, FailuresAreLoggedAndTheStepStillSucceeds) {
  const std::vector<ProcessInfo> machine = {{4, 0, "explorer.exe"}, {100, 4, "Kelvra.exe", kListedKelvra}};
  struct Case {
    const char* name;
    Faults faults;
    std::string log;
    bool waits;
  } cases[] = {
      {"snapshot", {.snapshot = true}, "Error enumerating processes: open /proc: Permission denied", false},
      {"another user's process",
       {.open = true},
       "Error opening process to terminate: pidfd_open: Operation not permitted",
       false},
      {"terminate",
       {.terminate = true},
       "Error terminating process: pidfd_send_signal: Operation not permitted",
       false},
      {"wait", {.wait = true}, "Error waiting for process to exit: poll: Invalid argument", true},
      {"pid reused",
       {.replaced = true},
       "Not terminating process 100: its pid now names another process (C:\\Other\\Kelvra.exe started at 2000, "
       "listed: C:\\Apps\\Kelvra.exe started at 1000)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    RecordingStep step;
    StopAppIfRunning(FakeTable(machine, c.faults), "Kelvra", step);

    std::vector<std::string> expected = {"state InProgress", LookingFor("Kelvra.exe")};
    if (c.waits) expected.push_back(WaitingFor(100));
    expected.push_back("state Success");
    EXPECT_EQ(step.Reports(), expected);
    EXPECT_TRUE(log.Contains("ERROR app_processes.cpp:")) << ::testing::PrintToString(log.Records());
    EXPECT_TRUE(log.Contains(c.log)) << ::testing::PrintToString(log.Records());
  }
}

// ---- The walk up a family, on a fixed table ----

TEST(FindRootProcessTest, WalksUpWhileTheParentRunsTheSameExecutable) {
  ProcessMap map;
  for (const ProcessInfo& p : std::vector<ProcessInfo>{
           {1, 0, "explorer.exe"},
           {100, 1, "Kelvra.exe"},
           {101, 100, "Kelvra.exe"},
           {102, 101, "kelvra.EXE"},
           {200, 200, "Kelvra.exe"},  // listed as its own parent
           {300, 301, "Kelvra.exe"},  // 300 and 301 are each other's parent (recycled pids)
           {301, 300, "Kelvra.exe"},
           {400, 999, "Kelvra.exe"},  // parent no longer listed
           {500, 100, "Updater.exe"},
           {501, 500, "Kelvra.exe"},  // started by another program
       })
    map.emplace(p.pid, p);
  struct Case {
    std::uint32_t pid, ppid;
    std::string name;
    ProcessInfo root;
  } cases[] = {
      {100, 1, "Kelvra.exe", {100, 1, "Kelvra.exe"}},
      {102, 101, "kelvra.EXE", {100, 1, "Kelvra.exe"}},
      {200, 200, "Kelvra.exe", {200, 200, "Kelvra.exe"}},
      {300, 301, "Kelvra.exe", {300, 301, "Kelvra.exe"}},  // up to 301, back to 300: seen, so the walk ends
      {400, 999, "Kelvra.exe", {400, 999, "Kelvra.exe"}},
      {501, 500, "Kelvra.exe", {501, 500, "Kelvra.exe"}},
      {600, 100, "Kelvra.exe", {100, 1, "Kelvra.exe"}},  // not in the map itself: its parent still counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    const ProcessInfo root = findRootProcess(map, c.pid, c.ppid, c.name);
    EXPECT_EQ(root.pid, c.root.pid);
    EXPECT_EQ(root.ppid, c.root.ppid);
    EXPECT_EQ(root.exe_name, c.root.exe_name);
  }
}

TEST(SameExeNameTest, IgnoresLetterCaseBySimpleCaseFolding) {
  struct Case {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"Kelvra.exe", "KELVRA.EXE", true},
      {"Kelvra Calendar.exe", "kelvra calendar.exe", true},
      {"\u00c9lan \u00d8ya.exe", "\u00e9LAN \u00f8YA.exe", true},  // É/é and Ø/ø
      {"Κελβρα.exe", "κΕΛΒΡΑ.EXE", true},  // Greek
      {"Σα.exe", "ςα.exe", true},  // capital sigma and final sigma fold alike
      {"Келвра.exe", "кЕЛВРА.exe", true},  // Cyrillic
      {"Źroło.exe", "źROŁO.exe", true},  // Latin Extended-A
      {"ẞ.exe", "ß.exe", true},   // capital sharp s folds to sharp s (status S)
      {"𐐀pp.exe", "𐐨PP.exe", true},  // Deseret, beyond the Basic Multilingual Plane
      {"Ⅰ.exe", "ⅰ.exe", true},   // Roman numeral one
      {"Kelvra.exe", "KKelvra.exe", false},
      {"Kelvra.exe", "kelvra.exe", true},  // the Kelvin sign folds to k
      {"Ist.exe", "ıst.exe", false},   // dotless i is no case of I outside Turkic folding
      {"İst.exe", "ist.exe", false},   // nor is dotted capital I of i (only full or Turkic folding)
      {"Å.exe", "Å.exe", true},    // the Angstrom sign folds to a-ring
      {"Kelvra.exe", "Kelvra.ex", false},
      {"Kelvra.exe", "Kelvra.exe ", false},
      {"x\u00d7.exe", "x\u00f7.exe", false},      // the multiplication and division signs are no letter pair
      {"Stra\u00dfe.exe", "STRASSE.EXE", false},  // no folding that changes the length
      {"a\xff.exe", "A\xff.exe", true},           // invalid bytes match themselves
      {"a\xff.exe", "a\xfe.exe", false},
      {"a\xc3.exe", "a\u00c3.exe", false},  // a cut sequence is not the character it starts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameExeName(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(sameExeName(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kelvra::windows_utils

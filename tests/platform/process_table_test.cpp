// What the process table promises, held against the host's own: /proc and pidfds on Linux, the
// system's process snapshot and process handles on Windows. The processes it lists are the children
// named in process_test_child.h, made the host's way.
#include "platform/process_table.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "support/recording_step.h"
#include "windows_utils/app_processes.h"
#else
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"
#endif

#include "platform/process.h"
#include "platform/process_test_child.h"
#include "platform/process_test_support.h"
#include "support/status_matchers.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::KillAfter;
using testing::ReadLine;

std::uint32_t SelfPid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

std::optional<ProcessInfo> Find(std::uint32_t pid) {
  auto snapshot = DefaultProcessTable().Snapshot();
  EXPECT_THAT(snapshot, IsOk());
  if (!snapshot) return std::nullopt;
  auto it =
      std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessInfo& p) { return p.pid == pid; });
  if (it == snapshot->end()) return std::nullopt;
  return *it;
}

std::unique_ptr<OpenedProcess> OpenOrFail(std::uint32_t pid) {
  auto opened = DefaultProcessTable().Open(pid);
  if (!opened) {
    ADD_FAILURE() << "open " << pid << ": " << opened.error().message();
    return nullptr;
  }
  return std::move(*opened);
}

// Terminates a running process and waits for it; terminating it again once it has ended is no error.
void ExpectTerminatesAndWaits(OpenedProcess& process) {
  for (auto timeout : {0ms, 50ms}) {
    auto still = process.Wait(timeout);
    ASSERT_THAT(still, IsOk());
    EXPECT_FALSE(*still) << "a running process is not reported ended";
  }
  ASSERT_THAT(process.Terminate(), IsOk());
  auto ended = process.Wait(10s);
  ASSERT_THAT(ended, IsOk());
  EXPECT_TRUE(*ended);
  EXPECT_THAT(process.Terminate(), IsOk()) << "terminating an ended process is not an error";
  EXPECT_TRUE(process.Wait(std::nullopt).value_or(false));
}

#ifdef _WIN32
std::string BaseName(const std::string& path) {
  return path.substr(path.find_last_of("\\/") + 1);
}
#endif

TEST(ProcessTableTest, SnapshotFindsATreeAndTerminateEndsOneProcessThatIsNotOurChild) {
  auto started = DefaultProcessLauncher().Start(base::Context::Background(), Child("tree", {"2"}));
  ASSERT_THAT(started, IsOk());
  ChildProcess& child = **started;
  KillAfter guard(child, 30s);
  // Each level prints its pid after starting the next, so after three lines all three exist.
  std::vector<std::uint32_t> printed;
  for (int i = 0; i < 3; ++i)
    printed.push_back(static_cast<std::uint32_t>(std::stoul("0" + ReadLine(child))));
  ASSERT_NE(std::find(printed.begin(), printed.end(), child.Pid()), printed.end());

  auto snapshot = DefaultProcessTable().Snapshot();
  ASSERT_THAT(snapshot, IsOk());
  std::map<std::uint32_t, ProcessInfo> by_pid;
  for (const auto& p : *snapshot) by_pid[p.pid] = p;
  ASSERT_TRUE(by_pid.contains(SelfPid()));
#ifdef _WIN32
  EXPECT_EQ(by_pid[SelfPid()].exe_name, BaseName(testing::SelfPath()));
#else
  EXPECT_EQ(by_pid[SelfPid()].ppid, static_cast<std::uint32_t>(::getppid()));
#endif
  // child -> grandchild -> great-grandchild, each recorded with its parent.
  std::uint32_t parent = SelfPid();
  std::vector<std::uint32_t> chain;
  for (int level = 0; level < 3; ++level) {
    std::uint32_t next = 0;
    for (const auto& p : *snapshot)
      if (p.ppid == parent && std::find(printed.begin(), printed.end(), p.pid) != printed.end()) next = p.pid;
    ASSERT_NE(next, 0u) << "no child of " << parent << " at level " << level;
#ifdef _WIN32
    // On Linux a level may be listed just before or after it runs sleep in place of the shell.
    EXPECT_EQ(by_pid[next].exe_name, BaseName(testing::SelfPath()));
#endif
    chain.push_back(next);
    parent = next;
  }
  EXPECT_NE(by_pid[chain[1]].ppid, SelfPid()) << "the middle process is not our child";

  auto middle = OpenOrFail(chain[1]);
  ASSERT_NE(middle, nullptr);
  ExpectTerminatesAndWaits(*middle);
  if (::testing::Test::HasFatalFailure()) return;

  // Its child stays.
  auto after = DefaultProcessTable().Snapshot();
  ASSERT_THAT(after, IsOk());
  bool leaf_listed = false;
  for (const auto& p : *after) {
#ifdef _WIN32
    // On Linux the ended process is listed until its parent reaps it, and its child is handed on to
    // another parent.
    EXPECT_NE(p.pid, chain[1]) << "a terminated process is not listed";
#endif
    if (p.pid != chain[2]) continue;
    leaf_listed = true;
#ifdef _WIN32
    EXPECT_EQ(p.ppid, chain[1]) << "the leaf still names its old parent";
#endif
  }
  EXPECT_TRUE(leaf_listed);
#ifdef _WIN32
  // Terminated with exit code 1.
  {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, chain[1]);
    ASSERT_NE(h, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(h);
  }
#endif
  child.Kill();
  EXPECT_EQ(child.Wait().value_or(-1), 1);
  EXPECT_FALSE(guard.Stop());
}

// 0 is the idle process on Windows, which nobody opens; Windows pids are multiples of four and far
// below the others.
TEST(ProcessTableTest, OpeningAProcessThatDoesNotExist) {
  for (std::uint32_t gone : {0u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    auto opened = DefaultProcessTable().Open(gone);
    ASSERT_FALSE(opened.has_value()) << gone;
    EXPECT_THAT(opened, IsError(ErrProcessGone));
  }
}

TEST(ProcessTableTest, WaitWithATimeoutOnARunningProcess) {
  auto opened = OpenOrFail(SelfPid());
  ASSERT_NE(opened, nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto ended = opened->Wait(50ms);
  ASSERT_THAT(ended, IsOk());
  EXPECT_FALSE(*ended);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

#ifdef _WIN32

// The snapshot reads each process's executable path and creation time; the opened process reports
// the same. Stopping an app checks them again after opening the pid: listed with another creation
// time (an earlier holder of the pid), the process now behind the pid is left running.
TEST(WindowsProcessTableTest, APidThatNamesAnotherProcessByNowIsNotTerminated) {
  auto started = DefaultProcessLauncher().Start(base::Context::Background(), Child("tree", {"0"}));
  ASSERT_THAT(started, IsOk());
  ChildProcess& child = **started;
  KillAfter guard(child, 30s);
  ASSERT_EQ(std::stoul("0" + ReadLine(child)), child.Pid());

  auto listed = Find(child.Pid());
  ASSERT_TRUE(listed.has_value());
  ASSERT_TRUE(listed->identity.has_value());
  EXPECT_EQ(BaseName(listed->identity->image_path), BaseName(testing::SelfPath()));
  auto opened = OpenOrFail(child.Pid());
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Identity(), *listed->identity);

  ProcessInfo earlier = *listed;
  earlier.identity->start_time -= 1;
  kelvra::testing::RecordingStep step;
  windows_utils::terminateAndWait(DefaultProcessTable(), earlier, step);
  EXPECT_EQ(opened->Wait(300ms), false) << "the process now behind the pid was ended";
  EXPECT_TRUE(step.Reports().empty());

  windows_utils::terminateAndWait(DefaultProcessTable(), *listed, step);
  EXPECT_EQ(opened->Wait(10s), true);
  EXPECT_EQ(step.Reports().size(), 1u);  // "waitingForExit"
  auto gone = opened->Identity();
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone, IsError(ErrProcessGone));
  EXPECT_FALSE(guard.Stop());
}

#else

namespace fs = std::filesystem;

// Blanks and parentheses in the name must not shift the fields of /proc/<pid>/stat that follow it.
TEST(PosixProcessTableTest, SnapshotNamesAChildByItsExecutableWithItsParent) {
  kelvra::testing::TempDir tmp("kelvra-process-table");
  struct Case {
    std::string exe_name;
    bool delete_exe;
  };
  const Case cases[] = {{"sleep", false}, {"x) 1 (y", false}, {"Kelvra Calendar.exe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe_name);
    std::string program = "/bin/sleep";
    if (c.exe_name != "sleep") {
      program = (tmp.path() / c.exe_name).string();
      fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    }
    auto child =
        DefaultProcessLauncher().Start(base::Context::Background(), {.program = program, .args = {"30"}});
    ASSERT_THAT(child, IsOk());
    if (c.delete_exe) fs::remove(program);
    auto info = Find((*child)->Pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->ppid, SelfPid());
    EXPECT_EQ(info->exe_name, c.exe_name);
  }
}

// Once a child is reaped its pid names nothing. (Windows gives no such moment: the process object
// stays while any handle to it is open, and the pid may be given to a new process.)
TEST(PosixProcessTableTest, OpeningAReapedChild) {
  auto child = DefaultProcessLauncher().Start(base::Context::Background(), {.program = "/bin/true"});
  ASSERT_THAT(child, IsOk());
  const std::uint32_t pid = (*child)->Pid();
  EXPECT_EQ((*child)->Wait().value_or(-1), 0);
  child->reset();
  auto opened = DefaultProcessTable().Open(pid);
  ASSERT_FALSE(opened.has_value()) << pid;
  EXPECT_THAT(opened, IsError(ErrProcessGone));
}

// The shell starts sleep in the background and ends; sleep then belongs to some other parent.
TEST(PosixProcessTableTest, TerminatesAProcessWhoseParentHasEnded) {
  auto shell = DefaultProcessLauncher().Start(
      base::Context::Background(),
      {.program = "/bin/sh", .args = {"-c", "sleep 30 >/dev/null 2>&1 & echo $!"}, .pipe_stdout = true});
  ASSERT_THAT(shell, IsOk());
  std::uint32_t pid = 0;
  {
    KillAfter guard(**shell, 20s);
    pid = static_cast<std::uint32_t>(std::stoul(ReadLine(**shell)));
    EXPECT_EQ((*shell)->Wait().value_or(-1), 0);
  }
  shell->reset();
  auto info = Find(pid);
  ASSERT_TRUE(info.has_value());
  EXPECT_NE(info->ppid, SelfPid());

  auto opened = OpenOrFail(pid);
  ASSERT_NE(opened, nullptr);
  ExpectTerminatesAndWaits(*opened);
}

#endif

}  // namespace
}  // namespace kelvra::platform

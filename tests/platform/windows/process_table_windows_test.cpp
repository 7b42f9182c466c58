// The process table of the Windows host against a real tree of processes: copies of this test program.
#include <windows.h>

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/process_test_support.h"
#include "platform/windows/test_child.h"
#include "support/recording_step.h"
#include "support/status_matchers.h"
#include "windows_utils/app_processes.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildArgs;
using testing::KillAfter;
using testing::ReadLine;
using testing::SelfPath;

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

std::unique_ptr<OpenedProcess> OpenOrFail(std::uint32_t pid) {
  auto opened = DefaultProcessTable().Open(pid);
  if (!opened) {
    ADD_FAILURE() << "open " << pid << ": " << opened.error().message();
    return nullptr;
  }
  return std::move(*opened);
}

TEST(WindowsProcessTableTest, SnapshotFindsATreeAndTerminateEndsOneProcess) {
  auto started = DefaultProcessLauncher().Start(
      base::Context::Background(), {.program = SelfPath(), .args = ChildArgs("tree", {"2"}), .pipe_stdout = true});
  ASSERT_THAT(started, IsOk());
  ChildProcess& child = **started;
  KillAfter guard(child, 30s);
  // Each level prints its pid after starting the next, so after three lines all three exist.
  std::vector<std::uint32_t> printed;
  for (int i = 0; i < 3; ++i) printed.push_back(static_cast<std::uint32_t>(std::stoul("0" + ReadLine(child))));
  ASSERT_NE(std::find(printed.begin(), printed.end(), child.Pid()), printed.end());

  auto snapshot = DefaultProcessTable().Snapshot();
  ASSERT_THAT(snapshot, IsOk());
  std::map<std::uint32_t, ProcessInfo> by_pid;
  for (const auto& p : *snapshot) by_pid[p.pid] = p;
  ASSERT_TRUE(by_pid.contains(GetCurrentProcessId()));
  EXPECT_EQ(by_pid[GetCurrentProcessId()].exe_name, BaseName(SelfPath()));
  // child -> grandchild -> great-grandchild, each recorded with its parent and executable name.
  std::uint32_t parent = GetCurrentProcessId();
  std::vector<std::uint32_t> chain;
  for (int level = 0; level < 3; ++level) {
    std::uint32_t next = 0;
    for (const auto& p : *snapshot)
      if (p.ppid == parent && std::find(printed.begin(), printed.end(), p.pid) != printed.end()) next = p.pid;
    ASSERT_NE(next, 0u) << "no child of " << parent << " at level " << level;
    EXPECT_EQ(by_pid[next].exe_name, BaseName(SelfPath()));
    chain.push_back(next);
    parent = next;
  }

  // The middle process ends with exit code 1 and its child stays, still naming its old parent.
  auto middle = OpenOrFail(chain[1]);
  ASSERT_NE(middle, nullptr);
  auto still = middle->Wait(0ms);
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(*still) << "a running process is not reported ended";
  ASSERT_TRUE(middle->Terminate().has_value());
  auto ended = middle->Wait(10s);
  ASSERT_THAT(ended, IsOk());
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(middle->Terminate().has_value()) << "terminating an ended process is not an error";
  {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, chain[1]);
    ASSERT_NE(h, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(h);
  }
  auto after = DefaultProcessTable().Snapshot();
  ASSERT_TRUE(after.has_value());
  bool leaf_listed = false;
  for (const auto& p : *after) {
    EXPECT_NE(p.pid, chain[1]) << "a terminated process is not listed";
    if (p.pid == chain[2]) {
      leaf_listed = true;
      EXPECT_EQ(p.ppid, chain[1]);
    }
  }
  EXPECT_TRUE(leaf_listed);
  child.Kill();
  EXPECT_EQ(child.Wait().value_or(-1), 1);
  EXPECT_FALSE(guard.Stop());
}

TEST(WindowsProcessTableTest, OpeningAProcessThatDoesNotExist) {
  // Pids are multiples of four and far below this one; 0 is the idle process, which nobody opens.
  for (std::uint32_t pid : {0xFFFFFFF0u, 0u}) {
    auto opened = DefaultProcessTable().Open(pid);
    ASSERT_FALSE(opened.has_value()) << pid;
    EXPECT_THAT(opened, IsError(ErrProcessGone));
  }
}

TEST(WindowsProcessTableTest, WaitWithATimeoutOnARunningProcess) {
  auto opened = OpenOrFail(GetCurrentProcessId());
  ASSERT_NE(opened, nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto ended = opened->Wait(50ms);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(*ended);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

// The snapshot reads each process's executable path and creation time; the opened process reports
// the same. Stopping an app checks them again after opening the pid: listed with another creation
// time (an earlier holder of the pid), the process now behind the pid is left running.
TEST(WindowsProcessTableTest, APidThatNamesAnotherProcessByNowIsNotTerminated) {
  auto started = DefaultProcessLauncher().Start(
      base::Context::Background(), {.program = SelfPath(), .args = ChildArgs("tree", {"0"}), .pipe_stdout = true});
  ASSERT_THAT(started, IsOk());
  ChildProcess& child = **started;
  KillAfter guard(child, 30s);
  ASSERT_EQ(std::stoul("0" + ReadLine(child)), child.Pid());

  auto snapshot = DefaultProcessTable().Snapshot();
  ASSERT_THAT(snapshot, IsOk());
  auto listed = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessInfo& p) { return p.pid == child.Pid(); });
  ASSERT_NE(listed, snapshot->end());
  ASSERT_TRUE(listed->identity.has_value());
  EXPECT_EQ(BaseName(listed->identity->image_path), BaseName(SelfPath()));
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

}  // namespace
}  // namespace kelvra::platform

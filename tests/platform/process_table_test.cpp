#include "platform/process_table.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_test_support.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::KillAfter;
using testing::ReadLine;

std::optional<ProcessInfo> Find(std::uint32_t pid) {
  auto snapshot = DefaultProcessTable().Snapshot();
  EXPECT_THAT(snapshot, IsOk());
  if (!snapshot) return std::nullopt;
  auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessInfo& p) { return p.pid == pid; });
  if (it == snapshot->end()) return std::nullopt;
  return *it;
}

class ProcessTableTest : public ::testing::Test {
 protected:
  kelvra::testing::TempDir tmp_{"kelvra-process-table"};
  fs::path dir_ = tmp_.path();
};

TEST_F(ProcessTableTest, SnapshotListsAChildWithItsParentAndExecutableName) {
  struct Case {
    std::string exe_name;
    bool delete_exe;
  };
  // Blanks and parentheses in the name must not shift the fields of /proc/<pid>/stat that follow it.
  const Case cases[] = {{"sleep", false}, {"x) 1 (y", false}, {"Kelvra Calendar.exe", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe_name);
    std::string program = "/bin/sleep";
    if (c.exe_name != "sleep") {
      program = (dir_ / c.exe_name).string();
      fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    }
    auto child = DefaultProcessLauncher().Start(base::Context::Background(), {.program = program, .args = {"30"}});
    ASSERT_THAT(child, IsOk());
    if (c.delete_exe) fs::remove(program);
    auto info = Find((*child)->Pid());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->ppid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(info->exe_name, c.exe_name);
  }
  auto self = Find(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->ppid, static_cast<std::uint32_t>(::getppid()));
}

TEST_F(ProcessTableTest, TerminatesAndWaitsForAProcessThatIsNotOurChild) {
  // The shell starts sleep in the background and ends; sleep then belongs to some other parent.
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
  EXPECT_NE(info->ppid, static_cast<std::uint32_t>(::getpid()));

  auto opened = DefaultProcessTable().Open(pid);
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ((*opened)->Wait(50ms).value_or(true), false) << "still running before it is terminated";
  ASSERT_TRUE((*opened)->Terminate().has_value());
  EXPECT_TRUE((*opened)->Wait(10s).value_or(false));
  EXPECT_TRUE((*opened)->Terminate().has_value()) << "terminating an ended process is not an error";
  EXPECT_TRUE((*opened)->Wait(std::nullopt).value_or(false));
}

TEST_F(ProcessTableTest, OpeningAProcessThatIsGone) {
  auto child = DefaultProcessLauncher().Start(base::Context::Background(), {.program = "/bin/true"});
  ASSERT_THAT(child, IsOk());
  const std::uint32_t pid = (*child)->Pid();
  EXPECT_EQ((*child)->Wait().value_or(-1), 0);
  child->reset();  // reaped: the pid names nothing now
  for (std::uint32_t gone : {pid, 0u, 0xFFFFFFFFu}) {
    auto opened = DefaultProcessTable().Open(gone);
    ASSERT_FALSE(opened.has_value()) << gone;
    EXPECT_THAT(opened, IsError(ErrProcessGone));
  }
}

}  // namespace
}  // namespace kelvra::platform

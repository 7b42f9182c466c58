// The session lock of the Windows host: a named mutex, seen from this process and from others.
#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/process_test_support.h"
#include "platform/windows/test_child.h"

#include "support/status_matchers.h"

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildArgs;
using testing::KillAfter;
using testing::ReadAll;
using testing::ReadLine;
using testing::SelfPath;

std::string UniqueName(const char* what) {
  return std::string("KelvraTest-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64());
}

// What AcquireSessionLock answers in a new process.
std::string LockInChild(const std::string& name) {
  auto child = DefaultProcessLauncher().Start(
      base::Context::Background(), {.program = SelfPath(), .args = ChildArgs("lock", {name}), .pipe_stdout = true});
  if (!child) return "start: " + child.error().message();
  KillAfter guard(**child, 30s);
  std::string out = ReadAll(**child);
  (void)(*child)->Wait();
  return out;
}

TEST(WindowsInstanceLockTest, HeldPerNameUntilTheHolderEnds) {
  const std::string name = UniqueName("lock");
  EXPECT_EQ(AcquireSessionLock(name), InstanceLock::kAcquired);
  EXPECT_EQ(AcquireSessionLock(name), InstanceLock::kAlreadyHeld) << "a second acquire in the same process";
  EXPECT_EQ(LockInChild(name), "held\n");
  EXPECT_EQ(LockInChild(name + "-other-environment"), "acquired\n");

  // A lock held by another process is released when that process ends.
  const std::string theirs = UniqueName("theirs");
  auto holder = DefaultProcessLauncher().Start(
      base::Context::Background(),
      {.program = SelfPath(), .args = ChildArgs("lock-and-wait", {theirs}), .pipe_stdout = true});
  ASSERT_THAT(holder, IsOk());
  KillAfter guard(**holder, 30s);
  ASSERT_EQ(ReadLine(**holder), "acquired");
  EXPECT_EQ(LockInChild(theirs), "held\n");
  (*holder)->Kill();
  EXPECT_EQ((*holder)->Wait().value_or(-1), 1);
  EXPECT_EQ(LockInChild(theirs), "acquired\n");
  EXPECT_FALSE(guard.Stop());
}

TEST(WindowsInstanceLockTest, ANameTheSystemRefusesFailsWithoutBlocking) {
  // A backslash after "Local\" names a folder of the object namespace that does not exist.
  EXPECT_EQ(AcquireSessionLock("no-such-folder\\" + UniqueName("bad")), InstanceLock::kFailed);
}

}  // namespace
}  // namespace kelvra::platform

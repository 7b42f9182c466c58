// The task runner: every task at once on a thread of its own, threads joined after their tasks, and
// destruction by the stated policy (wait for every task, or abandon those still in their work). No
// thread is left behind: once a task has ended and the runner is gone, its thread is gone too.
#include "base/task_runner.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/gate.h"
#include "support/thread_exit_count.h"

namespace kelvra::base {
namespace {

using namespace std::chrono_literals;
using Policy = TaskRunner::AtDestruction;
using testing::Gate;

TEST(TaskRunner, RunsEveryTaskAtOnceWithNoBoundOnTheirNumber) {
  // More tasks than any pool would hold: each only ends once all have started.
  constexpr int kTasks = 64;
  Gate gate;
  TaskRunner runner(Policy::kWaitForTasks);
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(runner.Post([&gate] { gate.PassThrough(); }));
  const bool allInside = gate.WaitInside(kTasks);
  EXPECT_EQ(runner.Running(), static_cast<std::size_t>(kTasks));
  gate.Open();
  EXPECT_TRUE(allInside) << "tasks waited for one another";
  EXPECT_TRUE(runner.WaitIdle(10s));
  EXPECT_EQ(runner.Running(), 0u);
}

TEST(TaskRunner, JoinsTheThreadOfEveryTaskThatHasEnded) {
  const struct {
    const char* name;
    Policy policy;
  } cases[] = {{"wait", Policy::kWaitForTasks}, {"abandon", Policy::kAbandonRunningTasks}};
  for (const auto& c : cases) {
    constexpr int kTasks = 16;
    const int exitedBefore = testing::ExitedMarkedThreads();
    {
      TaskRunner runner(c.policy);
      for (int i = 0; i < kTasks; ++i)
        ASSERT_TRUE(runner.Post([] { testing::MarkThreadExit(); }));
      ASSERT_TRUE(runner.WaitIdle(10s)) << c.name;
    }
    EXPECT_EQ(testing::ExitedMarkedThreads() - exitedBefore, kTasks) << c.name;
  }
}

TEST(TaskRunner, WaitingDestructionReturnsOnlyAfterEveryTaskHasEnded) {
  std::atomic<int> done{0};
  Gate gate;
  auto runner = std::make_unique<TaskRunner>(Policy::kWaitForTasks);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(runner->Post([&] {
      gate.PassThrough();
      ++done;
    }));
  ASSERT_TRUE(gate.WaitInside(3));
  auto destroyed = std::async(std::launch::async, [&runner] { runner.reset(); });
  EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout) << "destruction did not wait";
  gate.Open();
  destroyed.wait();
  EXPECT_EQ(done.load(), 3);
}

TEST(TaskRunner, AbandoningDestructionLeavesARunningTaskToEndOnItsOwnButWaitsForAFinishingOne) {
  Gate work;
  Gate finishing;
  auto kept = std::make_shared<int>(7);
  std::weak_ptr<int> keptAlive = kept;
  std::promise<int> lateResult;
  auto runner = std::make_unique<TaskRunner>(Policy::kAbandonRunningTasks);
  // In its work when the runner goes: abandoned, holding what it captured.
  ASSERT_TRUE(runner->Post([&work, &lateResult, kept = std::move(kept)] {
    work.PassThrough();
    lateResult.set_value(*kept);
  }));
  // In its finish when the runner goes: waited for.
  std::atomic<bool> finished{false};
  ASSERT_TRUE(runner->Post([] {},
                           [&] {
                             finishing.PassThrough();
                             finished = true;
                           }));
  ASSERT_TRUE(work.WaitInside(1));
  ASSERT_TRUE(finishing.WaitInside(1));

  auto destroyed = std::async(std::launch::async, [&runner] { runner.reset(); });
  const bool waitedForFinish = destroyed.wait_for(100ms) == std::future_status::timeout;
  finishing.Open();
  const bool abandonedWork = destroyed.wait_for(10s) == std::future_status::ready;
  const bool stillHeld = !keptAlive.expired();
  work.Open();  // lets a runner that does wait finish, so a failure does not hang
  destroyed.wait();
  EXPECT_TRUE(waitedForFinish) << "a task handing over its result was abandoned";
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(abandonedWork) << "destruction waited for a task still in its work";
  EXPECT_TRUE(stillHeld) << "what the abandoned task uses was released while it ran";

  // The abandoned task runs on to its end.
  auto result = lateResult.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
}

// A task holding the runner's only owner destroys the runner on its own thread when it lets go.
TEST(TaskRunner, ARunnerDestroyedOnItsOwnTaskThreadDoesNotWaitForItself) {
  struct SignalOnDestruction {
    std::promise<void>* released;
    ~SignalOnDestruction() { released->set_value(); }
  };
  // Members go in reverse order: the runner first, then the signal.
  struct Captures {
    std::shared_ptr<SignalOnDestruction> signal;
    std::shared_ptr<TaskRunner> owner;
  };
  const Policy policies[] = {Policy::kWaitForTasks, Policy::kAbandonRunningTasks};
  for (const Policy policy : policies) {
    auto runner = std::make_shared<TaskRunner>(policy);
    std::weak_ptr<TaskRunner> runnerAlive = runner;
    std::promise<void> released;
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    Captures captures{std::make_shared<SignalOnDestruction>(&released), runner};
    ASSERT_TRUE(runner->Post([captures = std::move(captures), started] { started.wait(); }));
    runner.reset();  // the task now holds the only owner
    go.set_value();
    ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready) << "the runner waited for itself";
    EXPECT_TRUE(runnerAlive.expired());
  }
}

}  // namespace
}  // namespace kelvra::base

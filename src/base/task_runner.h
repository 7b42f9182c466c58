// Background work with an owner. Every posted task runs at once on a thread of its own: tasks never
// wait for one another and their number has no bound (a caller that needs one checks Running()
// first). The runner owns the threads: it joins each one after its task has ended, and its
// destruction follows the policy it was made with, so no thread is left behind by accident.
//
//  - kWaitForTasks: the destructor waits until every task has ended (work scoped to one call, such
//    as resolving the rows of a list side by side).
//  - kAbandonRunningTasks: the destructor waits only for tasks in their short `finish` part (handing
//    over a result); a task still in its `work` is abandoned, never cancelled or killed: it runs on
//    to its end holding what it captured, or ends with the process. A program that exits while
//    Running() > 0 must end without tearing down its static objects, which such a task may use.
//
// A runner destroyed on one of its own tasks' threads (the task held the runner's last owner) leaves
// that one thread to end on its own: a thread cannot wait for itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"

namespace kelvra::base {

class TaskRunner {
 public:
  enum class AtDestruction { kWaitForTasks, kAbandonRunningTasks };

  explicit TaskRunner(AtDestruction policy);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `work`, then `finish` (if any), on a new thread; both are released before the task
  // counts as ended. Fails, without running either, when the system cannot start a thread.
  Status Post(std::function<void()> work, std::function<void()> finish = {});

  // Tasks whose threads have not ended yet.
  std::size_t Running() const;

  // Waits until no task runs; false when `limit` passed first. For tests and tools.
  bool WaitIdle(std::chrono::milliseconds limit) const;

  struct State;

 private:
  const AtDestruction policy_;
  std::shared_ptr<State> state_;  // shared with the tasks' threads, which may outlive the runner
};

}  // namespace kelvra::base

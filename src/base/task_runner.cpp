#include "base/task_runner.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kelvra::base {

struct TaskRunner::State {
  struct Task {
    std::thread thread;
    bool finishing = false;  // past its work: only hands over its result
  };

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::uint64_t next_task = 0;
  // Tasks whose threads run, by number. A task that ends moves its own thread to `ended`, where the
  // next Post, WaitIdle or the destructor joins it.
  std::map<std::uint64_t, Task> tasks;
  std::vector<std::thread> ended;
};

namespace {

using State = TaskRunner::State;

void JoinAll(std::vector<std::thread> threads) {
  for (auto& thread : threads) thread.join();
}

// The thread of one task. It holds the state, so a task abandoned by the runner's destruction still
// has somewhere to sign off when it ends.
void RunTask(std::shared_ptr<State> state, std::uint64_t number, std::function<void()> work,
             std::function<void()> finish) {
  work();
  work = nullptr;
  if (finish) {
    {
      std::lock_guard lock(state->mu);
      if (auto it = state->tasks.find(number); it != state->tasks.end()) it->second.finishing = true;
    }
    finish();
    finish = nullptr;
  }
  std::lock_guard lock(state->mu);
  // Absent when the runner's destructor has already taken the thread (to join it or leave it).
  if (auto it = state->tasks.find(number); it != state->tasks.end()) {
    state->ended.push_back(std::move(it->second.thread));
    state->tasks.erase(it);
  }
  state->changed.notify_all();
}

// True when the only task left to wait for is the calling thread's own (or none is left).
bool OnlySelfLeft(const State& state, bool finishingOnly) {
  const auto self = std::this_thread::get_id();
  for (const auto& [number, task] : state.tasks)
    if (task.thread.get_id() != self && (!finishingOnly || task.finishing)) return false;
  return true;
}

}  // namespace

TaskRunner::TaskRunner(AtDestruction policy) : policy_(policy), state_(std::make_shared<State>()) {}

TaskRunner::~TaskRunner() {
  std::vector<std::thread> ended;
  std::vector<std::thread> left;
  {
    std::unique_lock lock(state_->mu);
    const bool finishingOnly = policy_ == AtDestruction::kAbandonRunningTasks;
    state_->changed.wait(lock, [&] { return OnlySelfLeft(*state_, finishingOnly); });
    ended = std::exchange(state_->ended, {});
    for (auto& [number, task] : state_->tasks) left.push_back(std::move(task.thread));
    state_->tasks.clear();
  }
  JoinAll(std::move(ended));
  // The abandoned tasks (and this thread's own, when a task destroys the runner) end on their own.
  for (auto& thread : left) thread.detach();
}

Status TaskRunner::Post(std::function<void()> work, std::function<void()> finish) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(state_->mu);
    // Started under the lock, so the task is registered before its thread can look itself up.
    const std::uint64_t number = state_->next_task++;
    try {
      state_->tasks.emplace(number, State::Task{std::thread(RunTask, state_, number, std::move(work), std::move(finish))});
    } catch (const std::system_error& e) {
      return Fail(New(e.what()));
    }
    ended = std::exchange(state_->ended, {});
  }
  JoinAll(std::move(ended));
  return {};
}

std::size_t TaskRunner::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->tasks.size();
}

bool TaskRunner::WaitIdle(std::chrono::milliseconds limit) const {
  std::vector<std::thread> ended;
  bool idle = false;
  {
    std::unique_lock lock(state_->mu);
    idle = state_->changed.wait_for(lock, limit, [&] { return state_->tasks.empty(); });
    ended = std::exchange(state_->ended, {});
  }
  JoinAll(std::move(ended));
  return idle;
}

}  // namespace kelvra::base

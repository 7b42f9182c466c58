// Cancellation and deadlines for a unit of work, with the clock it waits on. A context is a cheap
// shared handle; children see their parent's cancellation and the earlier of the two deadlines.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace kelvra::base {

class Context {
 public:
  using CancelFunc = std::function<void()>;

  // A context that is never cancelled, on the given clock (the system clock when null).
  static Context Background(std::shared_ptr<Clock> clock = nullptr);

  std::pair<Context, CancelFunc> WithCancel() const;
  std::pair<Context, CancelFunc> WithTimeout(Clock::Duration timeout) const;

  // Why the context ended: none (a null Error) while live, ErrCanceled after cancellation,
  // ErrDeadlineExceeded after the deadline.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::TimePoint> Deadline() const;
  std::stop_token StopToken() const;
  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& ClockPtr() const { return clock_; }

  // Waits `d` on the context's clock: success when the time has passed, else the failure is Err().
  Status WaitFor(Clock::Duration d) const;
  // Waits on cv until pred(), cancellation, the deadline or `until`; returns pred().
  bool Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, const std::function<bool()>& pred,
            std::optional<Clock::TimePoint> until = std::nullopt) const;

 private:
  struct State;
  Context(std::shared_ptr<State> s, std::shared_ptr<Clock> c) : state_(std::move(s)), clock_(std::move(c)) {}
  std::pair<Context, CancelFunc> Child(std::optional<Clock::TimePoint> deadline) const;

  std::shared_ptr<State> state_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace kelvra::base

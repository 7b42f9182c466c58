#include "base/context.h"

#include <atomic>

namespace kelvra::base {

struct Context::State {
  std::stop_source stop{std::nostopstate};
  std::optional<Clock::TimePoint> deadline;
  std::shared_ptr<State> parent;
  std::atomic<bool> cancelled{false};
  std::optional<std::stop_callback<std::function<void()>>> follow_parent;
};

Context Context::Background(std::shared_ptr<Clock> clock) {
  return Context(std::make_shared<State>(), clock ? std::move(clock) : SystemClock());
}

std::pair<Context, Context::CancelFunc> Context::Child(std::optional<Clock::TimePoint> deadline) const {
  auto s = std::make_shared<State>();
  s->stop = std::stop_source();
  s->parent = state_;
  s->deadline = state_->deadline;
  if (deadline && (!s->deadline || *deadline < *s->deadline)) s->deadline = deadline;
  std::weak_ptr<State> weak = s;
  auto cancel = [weak] {
    if (auto st = weak.lock()) {
      st->cancelled.store(true);
      st->stop.request_stop();
    }
  };
  if (state_->stop.stop_possible()) {
    s->follow_parent.emplace(state_->stop.get_token(), std::function<void()>(cancel));
  }
  return {Context(s, clock_), cancel};
}

std::pair<Context, Context::CancelFunc> Context::WithCancel() const { return Child(std::nullopt); }

std::pair<Context, Context::CancelFunc> Context::WithTimeout(Clock::Duration timeout) const {
  return Child(clock_->Now() + timeout);
}

Error Context::Err() const {
  // An expired deadline anywhere up the chain wins over a cancellation it caused.
  if (state_->deadline && clock_->Now() >= *state_->deadline) return ErrDeadlineExceeded;
  if (state_->cancelled.load()) return ErrCanceled;
  return {};
}

std::optional<Clock::TimePoint> Context::Deadline() const { return state_->deadline; }

std::stop_token Context::StopToken() const { return state_->stop.get_token(); }

bool Context::Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv,
                   const std::function<bool()>& pred, std::optional<Clock::TimePoint> until) const {
  Clock::TimePoint end = Clock::TimePoint::max();
  if (until) end = *until;
  if (state_->deadline && *state_->deadline < end) end = *state_->deadline;
  return clock_->WaitUntil(lk, cv, StopToken(), end, pred);
}

Status Context::WaitFor(Clock::Duration d) const {
  if (Error e = Err()) return Fail(e);
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  Wait(lk, cv, [] { return false; }, clock_->Now() + d);
  if (Error e = Err()) return Fail(e);
  return {};
}

}  // namespace kelvra::base

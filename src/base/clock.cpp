#include "base/clock.h"

namespace kelvra::base {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, std::stop_token stop,
                 TimePoint deadline, const std::function<bool()>& pred) override {
    return cv.wait_until(lk, stop, deadline, pred);
  }
};

}  // namespace

bool Clock::SleepUntil(TimePoint deadline, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  WaitUntil(lk, cv, stop, deadline, [] { return false; });
  return !stop.stop_requested() && Now() >= deadline;
}

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace kelvra::base

// The clock seam. Every wait in the program goes through a Clock so that tests can run retry
// schedules, watchdogs and tickers on virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kelvra::base {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;                                  // monotonic
  virtual std::chrono::system_clock::time_point WallNow() const = 0;  // calendar time

  // With `lk` held: waits on `cv` until `pred()` holds, `stop` is requested or the clock reaches
  // `deadline`. Returns pred() with `lk` held again. Notifiers must change pred's state under lk.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv,
                         std::stop_token stop, TimePoint deadline, const std::function<bool()>& pred) = 0;

  // Sleeps until `deadline` or until `stop` is requested; true when the deadline was reached.
  bool SleepUntil(TimePoint deadline, std::stop_token stop);
};

// The real clocks of the machine.
std::shared_ptr<Clock> SystemClock();

}  // namespace kelvra::base

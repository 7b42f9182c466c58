// A barrier a test opens: threads count themselves in and block until it opens, or until a safety
// net of 30 s passes, so a failing test ends instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvra::testing {

class Gate {
 public:
  // Counts the caller in and blocks until the gate opens; false when the safety net ran out first.
  bool PassThrough() {
    std::unique_lock lock(mu_);
    ++inside_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }
  // Waits (up to 10 s) until `count` threads have come in.
  bool WaitInside(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

}  // namespace kelvra::testing

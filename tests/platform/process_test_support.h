// Helpers for the tests of child processes: reading a child's output, and a guard that kills a child
// which outlives its test's time limit so that a hang fails the test instead of blocking it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace kelvra::platform::testing {

// Everything on standard output up to its end.
inline std::string ReadAll(ChildProcess& child) {
  std::string out;
  char buf[16 * 1024];
  while (true) {
    auto n = child.ReadStdout(buf);
    if (!n) {
      ADD_FAILURE() << n.error().message();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// One line of standard output without its line feed; empty at the end of the stream.
inline std::string ReadLine(ChildProcess& child) {
  std::string line;
  char c;
  while (true) {
    auto n = child.ReadStdout({&c, 1});
    if (!n || *n == 0 || c == '\n') return line;
    line += c;
  }
}

// Kills the child when the test still has it after `limit`.
class KillAfter {
 public:
  KillAfter(ChildProcess& child, std::chrono::seconds limit)
      : thread_([this, &child, limit] {
          std::unique_lock lk(mu_);
          if (cv_.wait_for(lk, limit, [this] { return done_; })) return;
          fired_ = true;
          lk.unlock();
          child.Kill();
        }) {}
  ~KillAfter() { Stop(); }
  // Ends the guard; true when it had to kill the child.
  bool Stop() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace kelvra::platform::testing

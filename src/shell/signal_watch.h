// The polite end requests of the operating system (SIGTERM and SIGINT on POSIX systems), turned
// into a callback on a thread of the watcher's own, where any code may run. One watcher exists at a
// time; the system's previous handling comes back when it ends.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"

namespace kelvra::shell {

class SignalWatch {
 public:
  // Starts watching; fails when the system refuses or another watcher is active.
  static base::Result<std::unique_ptr<SignalWatch>> Start(std::function<void()> on_signal);
  virtual ~SignalWatch() = default;  // restores the previous handling and joins the thread

 protected:
  SignalWatch() = default;
};

}  // namespace kelvra::shell

// Work other threads queue for a window's own thread. Once closed (the window is gone) nothing more
// is queued and what waited is dropped, so late replies and events touch nothing.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace kelvra::shell {

class TaskQueue {
 public:
  // Queues `task`; false when the queue is closed, and the task is dropped. Callable from any thread.
  bool Push(std::function<void()> task);
  // Runs the queued tasks on the owning thread, those queued meanwhile included.
  void RunAll();
  // Drops what waits and refuses what comes; callable from any thread.
  void Close();

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
};

}  // namespace kelvra::shell

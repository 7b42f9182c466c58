// Counts threads that have ended completely (their thread-local objects destroyed), for tests that
// check a thread was joined rather than left behind.
#pragma once

#include <atomic>

namespace kelvra::testing {

inline std::atomic<int> g_exitedMarkedThreads{0};

struct ThreadExitMark {
  ~ThreadExitMark() { ++g_exitedMarkedThreads; }
};
inline thread_local ThreadExitMark t_threadExitMark;

// Marks the calling thread: its end will be counted.
inline void MarkThreadExit() { [[maybe_unused]] auto* mark = &t_threadExitMark; }

// Marked threads that have ended so far.
inline int ExitedMarkedThreads() { return g_exitedMarkedThreads.load(); }

}  // namespace kelvra::testing

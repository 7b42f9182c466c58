// Polls a condition that should come true at once, for when nothing signals it: true as soon as it
// holds, false once `limit` of real time has passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kelvra::testing {

inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kelvra::testing

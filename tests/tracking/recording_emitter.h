// An emitter that keeps what it receives, for looking at the events a tracker produced.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tracking/tracking.h"

namespace kelvra::tracking {

class RecordingEmitter : public Emitter {
 public:
  void Track(const std::string& event_type, Properties properties) override {
    std::lock_guard g(mu_);
    events_.emplace_back(event_type, std::move(properties));
  }
  std::vector<std::pair<std::string, Properties>> Events() const {
    std::lock_guard g(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Properties>> events_;
};

}  // namespace kelvra::tracking

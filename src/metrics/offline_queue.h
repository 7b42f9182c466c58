// The offline queue file "etclient-queue.jsonl": the whole queue, one event per line, replaced in
// one step (written to "<name>.tmp", then renamed) so a crash leaves the old queue or the new one.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "base/error.h"
#include "metrics/event.h"

namespace kelvra::metrics {

inline constexpr const char* kQueueFileName = "etclient-queue.jsonl";
inline constexpr std::size_t kMaxQueuedEvents = 1000;

std::string QueueFilePath(const std::string& state_dir);

struct LoadedQueue {
  std::deque<Event> events;  // the newest kMaxQueuedEvents read before any damage
  std::vector<base::Error> errors;  // the reports to make, already in their final wording
};

// Reads the queue file of `state_dir`. A missing file is an empty queue without a report.
LoadedQueue LoadQueue(const std::string& state_dir);

// Replaces the queue file with `events`. Returns the report to make, or no error.
base::Error PersistQueue(const std::string& state_dir, const std::deque<Event>& events);

}  // namespace kelvra::metrics

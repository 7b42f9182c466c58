// The offline queue file "etclient-queue.jsonl": the whole queue, one event per line, replaced in one
// step (written under a unique temporary name, flushed, then renamed) so a crash or a power cut leaves
// the old queue or the new one.
//
// Installers of different environments may share the file. Each rewrite happens under the state
// folder's lock and keeps the events that other writers put in the file, so no writer loses another's.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "metrics/event.h"
#include "metrics/state_files.h"

namespace kelvra::metrics {

inline constexpr const char* kQueueFileName = "etclient-queue.jsonl";
inline constexpr std::size_t kMaxQueuedEvents = 1000;

// The most of the file that is read. An event is a few KiB at most (error messages are cut to 512
// bytes, and escaping at most sextuples a byte), so 1000 events of a generous 16 KiB each fit; a
// larger file is damaged or hostile, and reading all of it would only cost memory. The file's end is
// read, because the newest events are the ones kept.
inline constexpr std::size_t kMaxQueueFileBytes = 16 << 20;

std::string QueueFilePath(const std::string& state_dir);

struct LoadedQueue {
  std::deque<Event> events;  // the newest kMaxQueuedEvents read before any damage
  std::vector<base::Error> errors;  // the reports to make, already in their final wording
};

// Reads the queue file of `state_dir`. A missing file is an empty queue without a report. A file
// longer than kMaxQueueFileBytes is read from its last complete line within that many final bytes,
// with a report.
LoadedQueue LoadQueue(const std::string& state_dir);

// One writer of the queue file: it remembers which events in the file are its own, so that a rewrite
// drops the ones it delivered and keeps the ones other writers added.
class OfflineQueue {
 public:
  explicit OfflineQueue(std::string state_dir, std::chrono::milliseconds lock_wait = kStateLockWait)
      : dir_(std::move(state_dir)), lockWait_(lock_wait) {}

  // LoadQueue, after which the events read count as this writer's.
  LoadedQueue Load();
  // Rewrites the file with `events` (this writer's whole queue, oldest first) and the events of other
  // writers, merged by time, the newest kMaxQueuedEvents kept. Errors are in their final wording.
  [[nodiscard]] base::Status Persist(const std::deque<Event>& events);

 private:
  std::string dir_;
  std::chrono::milliseconds lockWait_;
  // Insert ids of this writer's events that the file may hold; any other event there is another's.
  std::unordered_set<std::string> mine_;
};

}  // namespace kelvra::metrics

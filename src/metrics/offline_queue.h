// The offline queue file "etclient-queue.jsonl": one event per line, oldest first. A Track adds its
// event as one line at the end, in the system's file cache before Track returns (so it survives the
// installer being killed; the system writes it to the disk within seconds), and the cost of a Track
// does not grow with the queue. The file is written whole, under a unique temporary name that is flushed and
// then renamed over it, so a crash or a power cut leaves the old file or the new one, whenever lines
// must go: when delivered events leave the queue, when a delivery delay is stamped, after damage, and
// once a writer has added kMaxQueuedEvents lines since it last wrote the file whole. Between those
// rewrites the file may hold lines of events that the 1000-event bound already dropped from the queue;
// a load keeps only the newest kMaxQueuedEvents, so those are never loaded again.
//
// Installers of different environments may share the file. Every write happens under the state
// folder's lock, and a rewrite keeps the events that other writers put in the file, so no writer loses
// another's.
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

// The most of the file that is read. An event is usually a few KiB (error messages are cut to 512
// bytes), so 1000 events of a generous 16 KiB each fit; the largest, a failed script's command and
// output at 64 KiB each, is under 1 MiB even when escaping sextuples every byte, so any one event
// fits. A larger file is damaged or hostile, and reading all of it would only cost memory. The file's
// end is read, because the newest events are the ones kept.
inline constexpr std::size_t kMaxQueueFileBytes = 16 << 20;

std::string QueueFilePath(const std::string& state_dir);

struct LoadedQueue {
  std::deque<Event> events;  // the newest kMaxQueuedEvents read before any damage
  std::vector<base::Error> errors;  // the reports to make, already in their final wording
  // The file held exactly `events`, each whole on its own line with an insert id (or there was no
  // file): a new line can go at its end. Otherwise the next change writes the file whole.
  bool whole = false;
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
  // Adds `event`, just appended to this writer's `queue`, as a line at the end of the file. The file
  // is written whole instead (as Persist does) when it cannot simply grow: before this writer's first
  // write unless Load found it whole, after a failed write, when the file is gone or ends in a torn
  // line, and after kMaxQueuedEvents added lines. Errors are in their final wording.
  base::Status Append(const Event& event, const std::deque<Event>& queue);
  // Rewrites the file with `events` (this writer's whole queue, oldest first) and the events of other
  // writers, merged by time, the newest kMaxQueuedEvents kept. Errors are in their final wording.
  base::Status Persist(const std::deque<Event>& events);

 private:
  base::Status rewriteLocked(const std::deque<Event>& events);

  std::string dir_;
  std::chrono::milliseconds lockWait_;
  // Insert ids of this writer's events that the file may hold; any other event there is another's.
  std::unordered_set<std::string> mine_;
  bool rewriteNext_ = true;  // the file may not hold this writer's queue: the next change writes it whole
  std::size_t appended_ = 0;  // lines added since this writer last wrote the file whole
};

}  // namespace kelvra::metrics

// Writes the offline queue, one event after another, numbering its events from the given sequence
// number on. Modes:
//   track    a collector's Track per event; after each Track has returned it prints "tracked <seq>";
//   rewrite  the whole queue written anew per event, as a delivery does when it removes events.
// Without a count it runs as fast as it can until it is killed. With a count it says "ready", waits
// for its standard input to close, queues that many events and exits; a damaged queue file at the
// start then ends it with exit code 3, a failed write of the queue file with exit code 5.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "metrics/collector.h"
#include "metrics/offline_queue.h"

namespace {

using namespace kelvra::metrics;

const std::string kPad(256, 'p');

Event Numbered(long long seq) {
  return Event{.DeviceID = "a_writer",
               .EventType = "e",
               .EventProperties = {{"seq", seq}, {"pad", kPad}},
               .InsertID = newRandomHex()};
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void WaitForStdinToClose() {
  for (int ch; (ch = std::getchar()) != EOF;) {
  }
}

int Track(const char* dir, long long next, long long count) {
  Config cfg;
  cfg.BaseURL = "http://127.0.0.1:9";
  cfg.DeviceID = "a_writer";
  cfg.StateDir = dir;
  cfg.MaxBatchSize = 1 << 30;  // never deliver
  cfg.FlushInterval = std::chrono::hours(24);
  // Only the queue file matters here; the undeliverable batches are expected. Until killed, the
  // test judges the file itself.
  cfg.Logger = [count](const kelvra::base::Error& e) {
    const std::string m = e.message();
    const bool damaged = m.starts_with("metrics: decode offline queue");
    const bool unwritten = m.starts_with("metrics: write offline queue") ||
                           m.starts_with("metrics: replace offline queue") || m.starts_with("metrics: lock state dir");
    if (count >= 0 && (damaged || unwritten)) {
      std::fprintf(stderr, "%s\n", m.c_str());
      std::_Exit(damaged ? 3 : 5);
    }
  };
  auto c = Collector::New(cfg);
  if (!c) return 4;
  if (count >= 0) {
    Say("ready");
    WaitForStdinToClose();
    for (long long seq = next; seq < next + count; ++seq)
      (*c)->Track("e", nlohmann::json{{"seq", seq}, {"pad", kPad}});
    return 0;
  }
  for (long long seq = next;; ++seq) {
    (*c)->Track("e", nlohmann::json{{"seq", seq}, {"pad", kPad}});
    Say("tracked " + std::to_string(seq));
  }
}

int Rewrite(const char* dir, long long next) {
  OfflineQueue file(dir);
  std::deque<Event> queue = file.Load().events;
  for (long long seq = next;; ++seq) {
    queue.push_back(Numbered(seq));
    if (queue.size() > kMaxQueuedEvents) queue.pop_front();
    (void)file.Persist(queue);
    if (seq == next) Say("ready");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (!((mode == "track" && (argc == 4 || argc == 5)) || (mode == "rewrite" && argc == 4))) {
    std::fprintf(stderr, "usage: %s track STATE_DIR FIRST_SEQ [COUNT] | rewrite STATE_DIR FIRST_SEQ\n", argv[0]);
    return 2;
  }
  ::alarm(120);  // never outlives a test that forgot it
  const long long next = std::atoll(argv[3]);
  if (mode == "rewrite") return Rewrite(argv[2], next);
  return Track(argv[2], next, argc == 5 ? std::atoll(argv[4]) : -1);
}

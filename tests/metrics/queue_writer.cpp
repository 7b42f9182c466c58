// Rewrites the offline queue, one Track after another, numbering its events from the given sequence
// number on. Without a count it runs as fast as it can until it is killed. With a count it says
// "ready", waits for its standard input to close, queues that many events and exits; a failed write
// of the queue file then ends it with exit code 5.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "metrics/collector.h"

int main(int argc, char** argv) {
  using namespace kelvra::metrics;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s STATE_DIR FIRST_SEQ [COUNT]\n", argv[0]);
    return 2;
  }
  ::alarm(120);  // never outlives a test that forgot it
  const long long next = std::atoll(argv[2]);
  const long long count = argc == 4 ? std::atoll(argv[3]) : -1;
  Config cfg;
  cfg.BaseURL = "http://127.0.0.1:9";
  cfg.DeviceID = "a_writer";
  cfg.StateDir = argv[1];
  cfg.MaxBatchSize = 1 << 30;  // never deliver
  cfg.FlushInterval = std::chrono::hours(24);
  // Only the queue file matters here; the undeliverable batches are expected.
  cfg.Logger = [count](const kelvra::base::Error& e) {
    const std::string m = e.message();
    const bool damaged = m.starts_with("metrics: decode offline queue");
    const bool unwritten = m.starts_with("metrics: write offline queue") || m.starts_with("metrics: replace offline queue") ||
                           m.starts_with("metrics: lock state dir");
    if (damaged || (count >= 0 && unwritten)) {
      std::fprintf(stderr, "%s\n", m.c_str());
      std::_Exit(damaged ? 3 : 5);
    }
  };
  auto c = Collector::New(cfg);
  if (!c) return 4;
  const std::string pad(256, 'p');
  if (count >= 0) {
    std::puts("ready");
    std::fflush(stdout);
    for (int ch; (ch = std::getchar()) != EOF;) {
    }
    for (long long seq = next; seq < next + count; ++seq)
      (*c)->Track("e", nlohmann::json{{"seq", seq}, {"pad", pad}});
    return 0;
  }
  for (long long seq = next;; ++seq) {
    (*c)->Track("e", nlohmann::json{{"seq", seq}, {"pad", pad}});
    if (seq == next) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}

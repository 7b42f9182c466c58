// Rewrites the offline queue as fast as it can, one Track after another, until it is killed. It
// starts from the queue in the folder and numbers its events from the given sequence number on.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "metrics/collector.h"

int main(int argc, char** argv) {
  using namespace kelvra::metrics;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s STATE_DIR FIRST_SEQ\n", argv[0]);
    return 2;
  }
  const long long next = std::atoll(argv[2]);
  Config cfg;
  cfg.BaseURL = "http://127.0.0.1:9";
  cfg.DeviceID = "a_writer";
  cfg.StateDir = argv[1];
  cfg.MaxBatchSize = 1 << 30;  // never deliver
  cfg.FlushInterval = std::chrono::hours(24);
  // Only a damaged queue matters here; the undeliverable batches are expected.
  cfg.Logger = [](const kelvra::base::Error& e) {
    if (e.message().starts_with("metrics: decode offline queue")) {
      std::fprintf(stderr, "%s\n", e.message().c_str());
      std::_Exit(3);
    }
  };
  auto c = Collector::New(cfg);
  if (!c) return 4;
  const std::string pad(256, 'p');
  for (long long seq = next;; ++seq) {
    (*c)->Track("e", nlohmann::json{{"seq", seq}, {"pad", pad}});
    if (seq == next) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}

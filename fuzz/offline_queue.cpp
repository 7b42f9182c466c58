// The offline queue file as a later start finds it: LoadQueue on a state folder holding any bytes as
// "etclient-queue.jsonl". At most the newest kMaxQueuedEvents come back, and each event read is one
// the queue can write again: its line reads back as the same event.
#include "base/json.h"
#include "check.h"
#include "metrics/event.h"
#include "metrics/offline_queue.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kelvra::fuzz::ScratchDir state_dir;
  state_dir.Write(kelvra::metrics::kQueueFileName, kelvra::fuzz::AsText(data, size));

  const kelvra::metrics::LoadedQueue loaded = kelvra::metrics::LoadQueue(state_dir.path().string());
  FUZZ_CHECK(loaded.events.size() <= kelvra::metrics::kMaxQueuedEvents);
  for (const auto& error : loaded.errors) FUZZ_CHECK(!error.message().empty());
  for (const auto& event : loaded.events) {
    const std::string line = kelvra::metrics::EncodeEvent(event);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    auto value = kelvra::base::ParseJson(line);
    FUZZ_CHECK(value.has_value());
    auto again = kelvra::metrics::DecodeEvent(*value);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(kelvra::metrics::EncodeEvent(*again) == line);
  }
  return 0;
}

// A real process killed while it rewrites the offline queue leaves the old queue or the new one.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "metrics/offline_queue.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kelvra::metrics {
namespace {

namespace fs = std::filesystem;

// The writers' temporary files in `dir` ("etclient-queue.jsonl.<random>.tmp").
int Temporaries(const fs::path& dir, bool remove = false) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".tmp") {
      ++n;
      if (remove) fs::remove(entry.path());
    }
  return n;
}

TEST(QueueKillTest, KilledWriterNeverLeavesATornQueue) {
  kelvra::testing::TempDir tmp("kelvra-queue-kill");
  const fs::path dir = tmp.path();
  // Start from a full queue, so every rewrite is a file of about 350 KB.
  {
    std::deque<Event> full;
    for (int i = 0; i < 1000; ++i)
      full.push_back(Event{.DeviceID = "a_writer",
                           .EventType = "e",
                           .EventProperties = {{"seq", i}, {"pad", std::string(256, 'p')}},
                           .InsertID = "id" + std::to_string(i)});
    auto st = OfflineQueue(dir.string()).Persist(full);
    ASSERT_TRUE(st) << st.error().message();
  }
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  long long last_seq = 999;
  int left_tmp = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    Temporaries(dir, true);
    testing::ChildProcess writer({KELVRA_QUEUE_WRITER, dir.string(), std::to_string(last_seq + 1)});
    ASSERT_TRUE(writer.WaitForOutput("ready"));
    if (round % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));  // anywhere in its work
    } else {
      // The temporary file exists from the start of a write until its rename: kill in that window.
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (Temporaries(dir) == 0 && std::chrono::steady_clock::now() < give_up) {
      }
    }
    ASSERT_EQ(::kill(writer.Pid(), SIGKILL), 0);
    EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
    if (Temporaries(dir) > 0) ++left_tmp;

    LoadedQueue q = LoadQueue(dir.string());
    ASSERT_TRUE(q.errors.empty()) << q.errors.front().message();
    ASSERT_EQ(q.events.size(), 1000u);
    long long first = q.events.front().EventProperties["seq"];
    for (std::size_t i = 0; i < q.events.size(); ++i) {
      ASSERT_EQ(q.events[i].EventProperties["seq"], first + static_cast<long long>(i));
      ASSERT_EQ(q.events[i].EventProperties["pad"].get<std::string>().size(), 256u);
    }
    long long now_last = q.events.back().EventProperties["seq"];
    EXPECT_GE(now_last, last_seq);  // never an older queue than one already seen
    last_seq = now_last;
    std::ifstream in(dir / "etclient-queue.jsonl", std::ios::binary | std::ios::ate);
    std::streamoff size = in.tellg();
    in.seekg(size - 1);
    EXPECT_EQ(in.get(), '\n');
  }
  EXPECT_GT(last_seq, 999);
  EXPECT_GT(left_tmp, 0) << "no kill landed inside a write";
  ::testing::Test::RecordProperty("kills_during_a_write", left_tmp);
}

}  // namespace
}  // namespace kelvra::metrics

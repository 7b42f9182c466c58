// A real process killed while it writes the offline queue: a rewrite leaves the old queue or the new
// one, and every event whose Track returned is in the file.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "metrics/offline_queue.h"
#include "support/child_process.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsOk;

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

// A queue file of the events numbered [0, n), as a writer of the test program writes them.
void WriteQueue(const fs::path& dir, int n) {
  std::deque<Event> events;
  for (int i = 0; i < n; ++i)
    events.push_back(Event{.DeviceID = "a_writer",
                           .EventType = "e",
                           .EventProperties = {{"seq", i}, {"pad", std::string(256, 'p')}},
                           .InsertID = "id" + std::to_string(i)});
  auto st = OfflineQueue(dir.string()).Persist(events);
  ASSERT_THAT(st, IsOk());
}

std::string LastBytes(const fs::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(static_cast<std::streamoff>(size - std::min(n, size)));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(QueueKillTest, KilledWriterNeverLeavesATornQueue) {
  kelvra::testing::TempDir tmp("kelvra-queue-kill");
  const fs::path dir = tmp.path();
  WriteQueue(dir, 1000);  // a full queue, so every rewrite is a file of about 350 KB
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 20000);
  long long last_seq = 999;
  int left_tmp = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    Temporaries(dir, true);
    testing::ChildProcess writer({KELVRA_QUEUE_WRITER, "rewrite", dir.string(), std::to_string(last_seq + 1)});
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
    EXPECT_EQ(LastBytes(dir / "etclient-queue.jsonl", 1), "\n");
  }
  EXPECT_GT(last_seq, 999);
  EXPECT_GT(left_tmp, 0) << "no kill landed inside a write";
  ::testing::Test::RecordProperty("kills_during_a_write", left_tmp);
}

// The kill comes right after the writer said that a Track returned, so it lands anywhere in the
// next one: in the line being added or in a rewrite of the whole file (the first change after
// loading a queue beyond the bound is one).
TEST(QueueKillTest, EveryEventWhoseTrackReturnedSurvivesAKill) {
  kelvra::testing::TempDir tmp("kelvra-queue-kill");
  const fs::path dir = tmp.path();
  WriteQueue(dir, 990);  // a few rounds take the queue past the bound
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> tracks(1, 25);
  long long next = 990;
  int torn = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    testing::ChildProcess writer({KELVRA_QUEUE_WRITER, "track", dir.string(), std::to_string(next)});
    ASSERT_TRUE(writer.WaitForOutput("tracked " + std::to_string(next + tracks(rng) - 1) + "\n"));
    ASSERT_EQ(::kill(writer.Pid(), SIGKILL), 0);
    EXPECT_EQ(writer.Wait(), 128 + SIGKILL);
    std::set<long long> returned;
    std::istringstream said(writer.Stdout());
    for (std::string word, seq; said >> word >> seq;) returned.insert(std::stoll(seq));
    ASSERT_FALSE(returned.empty());

    LoadedQueue q = LoadQueue(dir.string());
    // A line the kill cut short can only be the last, and it is dropped with a report.
    if (!q.errors.empty()) {
      ++torn;
      EXPECT_EQ(q.errors.size(), 1u);
      EXPECT_NE(LastBytes(dir / "etclient-queue.jsonl", 1), "\n") << q.errors.front().message();
    }
    ASSERT_FALSE(q.events.empty());
    const long long first = q.events.front().EventProperties["seq"];
    for (std::size_t i = 0; i < q.events.size(); ++i)
      ASSERT_EQ(q.events[i].EventProperties["seq"], first + static_cast<long long>(i));  // none lost, none twice
    const long long last = q.events.back().EventProperties["seq"];
    EXPECT_LE(q.events.size(), kMaxQueuedEvents);
    EXPECT_GE(last, *returned.rbegin());  // every event whose Track returned, and perhaps the one after
    EXPECT_LE(last, *returned.rbegin() + 1);
    next = last + 1;
  }
  EXPECT_GT(next, 1000);
  ::testing::Test::RecordProperty("torn_last_lines", torn);
}

}  // namespace
}  // namespace kelvra::metrics

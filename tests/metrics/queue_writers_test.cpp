// Installers of two environments share the state folder: real processes writing the offline queue at
// the same time keep each other's events, whole and in order.
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "metrics/offline_queue.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kelvra::metrics {
namespace {

namespace fs = std::filesystem;

TEST(QueueWritersTest, TwoProcessesWritingAtOnceLoseNothing) {
  kelvra::testing::TempDir tmp("kelvra-queue-writers");
  const fs::path dir = tmp.path();
  constexpr int kEach = 100;
  const long long firsts[] = {0, 100000};
  {
    auto writer = [&](long long first) {
      return std::vector<std::string>{KELVRA_QUEUE_WRITER, "track", dir.string(), std::to_string(first),
                                      std::to_string(kEach)};
    };
    testing::ChildProcess a(writer(firsts[0]));
    testing::ChildProcess b(writer(firsts[1]));
    ASSERT_TRUE(a.WaitForOutput("ready"));
    ASSERT_TRUE(b.WaitForOutput("ready"));
    a.CloseStdin();  // both start now
    b.CloseStdin();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }
  LoadedQueue q = LoadQueue(dir.string());
  ASSERT_TRUE(q.errors.empty()) << q.errors.front().message();
  std::map<long long, std::vector<long long>> seqs;  // per writer, in file order
  for (const Event& e : q.events) {
    long long seq = e.EventProperties["seq"];
    seqs[seq >= firsts[1] ? firsts[1] : firsts[0]].push_back(seq);
    EXPECT_EQ(e.EventProperties["pad"].get<std::string>().size(), 256u);
  }
  for (long long first : firsts) {
    SCOPED_TRACE(first);
    ASSERT_EQ(seqs[first].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seqs[first][i], first + i);
  }
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace kelvra::metrics

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"

namespace kelvra::base {
namespace {

class Capture : public log::Writer {
 public:
  Result<std::size_t> Write(std::string_view record) override {
    records.emplace_back(record);
    return record.size();
  }
  std::vector<std::string> records;
};

TEST(LogTest, RecordsCarryLevelFileAndLineAndDropDebug) {
  auto cap = std::make_shared<Capture>();
  log::SetWriter(cap);
  log::Debug("hidden {}", 1);
  int line = __LINE__ + 1;
  log::Info("Another installer instance is already running; exiting");
  log::Error("installer metrics: {}", "boom");
  log::SetWriter(std::make_shared<Capture>());
  ASSERT_EQ(cap->records.size(), 2u);
  EXPECT_EQ(cap->records[0],
            "INFO log_test.cpp:" + std::to_string(line) + " Another installer instance is already running; exiting\n");
  EXPECT_EQ(cap->records[1].substr(0, 19), "ERROR log_test.cpp:");
  EXPECT_TRUE(cap->records[1].ends_with(" installer metrics: boom\n"));
}

TEST(LogTest, ConcurrentRecordsArriveWholeOnePerCall) {
  auto cap = std::make_shared<Capture>();
  log::SetWriter(cap);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) log::Warn("thread {} record {}", t, i);
      });
  }
  log::SetWriter(std::make_shared<Capture>());
  ASSERT_EQ(cap->records.size(), 800u);
  for (const auto& r : cap->records) EXPECT_TRUE(r.starts_with("WARN ") && r.ends_with("\n")) << r;
}

}  // namespace
}  // namespace kelvra::base

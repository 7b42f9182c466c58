// The offline queue file against hostile content, oversized files and other writers in the folder.
#include "metrics/offline_queue.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "metrics/file_size_limit.h"
#include "metrics/state_files.h"
#include "support/temp_dir.h"

namespace kelvra::metrics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Event Ev(const std::string& id, std::int64_t time) {
  return Event{.DeviceID = "a_1", .EventType = "x", .Time = time, .InsertID = id};
}

std::vector<std::string> Ids(const std::deque<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.InsertID);
  return out;
}

class OfflineQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = QueueFilePath(dir_.string()); }
  void WriteQueueFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".tmp") out.push_back(entry.path().filename().string());
    return out;
  }

  kelvra::testing::TempDir tmp_{"kelvra-offline-queue"};
  fs::path dir_ = tmp_.path();
  std::string path_;
};

TEST_F(OfflineQueueTest, AHostileLineIsDamageNotACrash) {
  const std::string deep_props =
      R"({"device_id":"a_1","event_type":"x","time":2,"event_properties":{"v":)" + std::string(100000, '[') +
      std::string(100000, ']') + "}}";
  struct Case {
    std::string name, line, report;  // the report after "metrics: decode offline queue <path>: "
  } cases[] = {
      {"nested 100000 levels", deep_props, "JSON nested more than 256 levels deep"},
      {"number out of range", R"({"device_id":"a_1","event_type":"x","time":2,"event_properties":{"v":1e400}})",
       "invalid JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {"time out of range", R"({"device_id":"a_1","event_type":"x","time":1e400})",
       "invalid JSON: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {"two values on a line", EncodeEvent(Ev("id-b", 2)) + " {}", "..."},
      {"not an event", "[1,2]", "json: cannot unmarshal array into type metrics.event"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WriteQueueFile(EncodeEvent(Ev("id-a", 1)) + "\n" + k.line + "\n" + EncodeEvent(Ev("id-c", 3)) + "\n");
    LoadedQueue q = LoadQueue(dir_.string());
    EXPECT_EQ(Ids(q.events), std::vector<std::string>{"id-a"});
    ASSERT_EQ(q.errors.size(), 1u);
    const std::string prefix = "metrics: decode offline queue " + path_ + ": ";
    if (k.report == "...")
      EXPECT_EQ(q.errors[0].message().rfind(prefix, 0), 0u) << q.errors[0].message();
    else
      EXPECT_EQ(q.errors[0].message(), prefix + k.report);
  }
}

TEST_F(OfflineQueueTest, AFileOverTheCapLoadsTheNewestEventsInItsLastBytes) {
  // Junk in front, then events: only the end of the file is read, from its first whole line.
  std::string events;
  for (int i = 0; i < 5; ++i) events += EncodeEvent(Ev("id" + std::to_string(i), i)) + "\n";
  const std::string junk(kMaxQueueFileBytes, 'j');
  WriteQueueFile(junk + "\n" + events);
  LoadedQueue q = LoadQueue(dir_.string());
  EXPECT_EQ(Ids(q.events), (std::vector<std::string>{"id0", "id1", "id2", "id3", "id4"}));
  ASSERT_EQ(q.errors.size(), 1u);
  EXPECT_EQ(q.errors[0].message(), "metrics: decode offline queue " + path_ + ": file of " +
                                       std::to_string(junk.size() + 1 + events.size()) +
                                       " bytes is over the 16777216 byte limit; only the events in its last "
                                       "16777216 bytes were read");

  // A file of exactly the cap is read whole, without a report.
  const std::string line = EncodeEvent(Ev("id-last", 9)) + "\n";
  WriteQueueFile(std::string(kMaxQueueFileBytes - line.size(), '\n') + line);
  q = LoadQueue(dir_.string());
  EXPECT_TRUE(q.errors.empty()) << q.errors.front().message();
  EXPECT_EQ(Ids(q.events), std::vector<std::string>{"id-last"});
}

TEST_F(OfflineQueueTest, EachWriterKeepsTheOthersEventsAndDropsOnlyItsOwn) {
  OfflineQueue a(dir_.string()), b(dir_.string());
  auto persist = [](OfflineQueue& q, std::deque<Event> events) {
    auto st = q.Persist(events);
    ASSERT_TRUE(st) << st.error().message();
  };
  persist(a, {Ev("a1", 10), Ev("a2", 30)});
  persist(b, {Ev("b1", 20)});
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), (std::vector<std::string>{"a1", "b1", "a2"}));  // by time
  persist(a, {Ev("a2", 30)});  // a1 delivered
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), (std::vector<std::string>{"b1", "a2"}));
  persist(b, {Ev("b1", 20), Ev("b2", 5)});  // a writer's own order stands, even against the clock
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), (std::vector<std::string>{"b1", "b2", "a2"}));
  persist(b, {});
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"a2"});

  // Events loaded at start count as the loader's own; one without an insert id belongs to whoever
  // loaded it (and was given an id then), so it is never carried over as another writer's.
  WriteQueueFile(EncodeEvent(Ev("old", 1)) + "\n" + EncodeEvent(Ev("", 2)) + "\n");
  OfflineQueue c(dir_.string());
  EXPECT_EQ(c.Load().events.size(), 2u);
  persist(c, {Ev("new", 3)});
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"new"});
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(OfflineQueueTest, ABusyFolderLockFailsThePersistAfterABoundedWait) {
  OfflineQueue q(dir_.string(), std::chrono::milliseconds(50));
  {
    auto held = LockStateDir(dir_.string());
    ASSERT_TRUE(held) << held.error().message();
    auto st = q.Persist({Ev("a1", 1)});
    ASSERT_FALSE(st);
    const std::string lock_path = (dir_ / "etclient.lock").string();
    EXPECT_EQ(st.error().message(), "metrics: lock state dir " + dir_.string() + ": lock " + lock_path +
                                        ": held by another writer for more than 50 ms");
    EXPECT_FALSE(fs::exists(path_));
  }
  auto st = q.Persist({Ev("a1", 1)});  // the next change writes the whole queue
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"a1"});
}

TEST_F(OfflineQueueTest, AFailedWriteLeavesTheOldQueueAndNoTemporaryFile) {
  OfflineQueue q(dir_.string());
  ASSERT_TRUE(q.Persist({Ev("a1", 1)}));
  std::deque<Event> big;
  for (int i = 0; i < 100; ++i) big.push_back(Ev("b" + std::to_string(i), 2 + i));
  base::Status st;
  {
    ScopedFileSizeLimit limit(1024);  // the write of the temporary file fails half done
    ASSERT_TRUE(limit.Ok());
    st = q.Persist(big);
  }
  ASSERT_FALSE(st);
  const std::string m = st.error().message();
  const std::string prefix = "metrics: write offline queue " + path_ + ".";
  EXPECT_EQ(m.rfind(prefix, 0), 0u) << m;
  EXPECT_NE(m.find(".tmp: write " + path_ + "."), std::string::npos) << m;
  EXPECT_TRUE(m.ends_with(": File too large")) << m;
  EXPECT_TRUE(Temporaries().empty()) << Temporaries().front();
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"a1"});
}

TEST_F(OfflineQueueTest, TemporariesOfAWriterThatDiedAreRemovedByTheNextWrite) {
  for (const char* name : {"etclient-queue.jsonl.0123456789abcdef.tmp", "etclient-queue.jsonl.tmp"})
    std::ofstream(dir_ / name) << "half a line";
  std::ofstream(dir_ / "other.tmp") << "not ours";
  ASSERT_TRUE(OfflineQueue(dir_.string()).Persist({Ev("a1", 1)}));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{"other.tmp"});
}

}  // namespace
}  // namespace kelvra::metrics

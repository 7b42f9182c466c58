// The offline queue file against hostile content, oversized files and other writers in the folder.
#include "metrics/offline_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/file_size_limit.h"
#include "metrics/state_files.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "tracking/errors.h"
#include "tracking/failure.h"

using kelvra::testing::IsOk;

namespace kelvra::metrics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds an event that differs from the others only by insert id and time. The insert id is what
// `Ids` reads back and what the writer tests use to tell one writer's events from another's.
Event Ev(const std::string& id, std::int64_t time) {
  return Event{.DeviceID = "a_1", .EventType = "x", .Time = time, .InsertID = id};
}

// Reduces a queue to its insert ids in order, so one comparison checks both which events came back
// and in what order.
std::vector<std::string> Ids(const std::deque<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.InsertID);
  return out;
}

// The exact text a whole rewrite is expected to leave: each event encoded and ended by a newline.
// Tests compare the file with it byte for byte.
std::string Lines(const std::deque<Event>& events) {
  std::string out;
  for (const Event& e : events) out += EncodeEvent(e) + "\n";
  return out;
}

// Each test gets its own temporary folder, and `path_` is the queue file that `QueueFilePath`
// names inside it.
class OfflineQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = QueueFilePath(dir_.string()); }
  // Writes in binary mode so tests can plant exact bytes, such as torn lines or a missing final
  // newline. The temporary stream is closed at the end of the statement, before any load.
  void WriteQueueFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string ReadQueueFile() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Which file the name stands for: a rewrite renames a new one over it, an added line keeps it.
  ino_t Inode() const {
    struct stat st{};
    // A missing file gives 0. An inode compared across a call then tells a rewrite (new inode)
    // from an added line (same inode), and a file created where none was always compares unequal.
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Collects every `.tmp` name in the folder, the queue's and others, so a test can check both
  // that the queue's temporaries are gone and that unrelated ones stay.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".tmp") out.push_back(entry.path().filename().string());
    return out;
  }

  kelvra::testing::TempDir tmp_{"kelvra-offline-queue"};
  // Initialised from `tmp_`, which is only valid because members are initialised in declaration
  // order; `tmp_` must stay declared above.
  fs::path dir_ = tmp_.path();
  std::string path_;
};

TEST_F(OfflineQueueTest, AHostileLineIsDamageNotACrash) {
  // 100000 opening brackets followed by as many closing ones: well formed, but far deeper than the
  // 256 levels the expected report names.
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
  // Each hostile line sits between two good ones. The load keeps `id-a`, stops at the damage,
  // drops `id-c` after it and reports exactly once.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WriteQueueFile(EncodeEvent(Ev("id-a", 1)) + "\n" + k.line + "\n" + EncodeEvent(Ev("id-c", 3)) + "\n");
    LoadedQueue q = LoadQueue(dir_.string());
    EXPECT_EQ(Ids(q.events), std::vector<std::string>{"id-a"});
    ASSERT_EQ(q.errors.size(), 1u);
    const std::string prefix = "metrics: decode offline queue " + path_ + ": ";
    // `...` marks the case whose exact wording is not pinned: a valid event followed by a second
    // value on the same line. Only the prefix naming the file is checked.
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
  // The file is `kMaxQueueFileBytes + 1 + events.size()` bytes, so its last `kMaxQueueFileBytes`
  // bytes start inside the junk. The partial junk line up to its newline is skipped, and the five
  // events are read with only the size report.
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
  // Newlines pad the file to exactly `kMaxQueueFileBytes` with the event last. The blank lines
  // raise no error and the file is not cut.
  WriteQueueFile(std::string(kMaxQueueFileBytes - line.size(), '\n') + line);
  q = LoadQueue(dir_.string());
  // The message after `<<` is evaluated only when the expectation fails, so `front()` runs only on
  // a non-empty list.
  EXPECT_TRUE(q.errors.empty()) << q.errors.front().message();
  EXPECT_EQ(Ids(q.events), std::vector<std::string>{"id-last"});
}

TEST_F(OfflineQueueTest, EachWriterKeepsTheOthersEventsAndDropsOnlyItsOwn) {
  OfflineQueue a(dir_.string()), b(dir_.string());
  auto persist = [](OfflineQueue& q, std::deque<Event> events) {
    auto st = q.Persist(events);
    ASSERT_THAT(st, IsOk());
  };
  // Two writers on one folder, interleaved by time: a1 at 10, b1 at 20, a2 at 30.
  persist(a, {Ev("a1", 10), Ev("a2", 30)});
  persist(b, {Ev("b1", 20)});
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), (std::vector<std::string>{"a1", "b1", "a2"}));  // by time
  // `a` now hands over only a2, so only a1 leaves the file; b1 stays because it is not `a`'s.
  persist(a, {Ev("a2", 30)});  // a1 delivered
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), (std::vector<std::string>{"b1", "a2"}));
  persist(b, {Ev("b1", 20), Ev("b2", 5)});  // a writer's own order stands, even against the clock
  // b2 at time 5 stays after b1 at time 20, and the two still come before a2 at 30.
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), (std::vector<std::string>{"b1", "b2", "a2"}));
  // An empty persist by `b` removes all of `b`'s events and none of `a`'s.
  persist(b, {});
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"a2"});

  // Events loaded at start count as the loader's own; one without an insert id belongs to whoever
  // loaded it (and was given an id then), so it is never carried over as another writer's.
  WriteQueueFile(EncodeEvent(Ev("old", 1)) + "\n" + EncodeEvent(Ev("", 2)) + "\n");
  // `c` loads both the event with id `old` and the one without an id, so both count as `c`'s own.
  // Persisting only `new` removes both of them.
  OfflineQueue c(dir_.string());
  EXPECT_EQ(c.Load().events.size(), 2u);
  persist(c, {Ev("new", 3)});
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"new"});
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(OfflineQueueTest, ABusyFolderLockFailsThePersistAfterABoundedWait) {
  // The second argument bounds the wait for the folder lock; the expected message repeats it as 50
  // ms.
  OfflineQueue q(dir_.string(), std::chrono::milliseconds(50));
  {
    // While `held` lives in this scope the lock is taken, so the persist below must give up. The
    // lock is released when the scope ends.
    auto held = LockStateDir(dir_.string());
    ASSERT_THAT(held, IsOk());
    auto st = q.Persist({Ev("a1", 1)});
    ASSERT_FALSE(st);
    const std::string lock_path = (dir_ / "etclient.lock").string();
    EXPECT_EQ(st.error().message(), "metrics: lock state dir " + dir_.string() + ": lock " + lock_path +
                                        ": held by another writer for more than 50 ms");
    // A persist that could not lock must not create the queue file.
    EXPECT_FALSE(fs::exists(path_));
  }
  auto st = q.Persist({Ev("a1", 1)});  // the next change writes the whole queue
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"a1"});
}

TEST_F(OfflineQueueTest, AFailedWriteLeavesTheOldQueueAndNoTemporaryFile) {
  OfflineQueue q(dir_.string());
  ASSERT_TRUE(q.Persist({Ev("a1", 1)}));
  std::deque<Event> big;
  for (int i = 0; i < 100; ++i) big.push_back(Ev("b" + std::to_string(i), 2 + i));
  base::Status st;
  {
    testing::ScopedFileSizeLimit limit(1024);  // the write of the temporary file fails half done
    ASSERT_TRUE(limit.Ok());
    st = q.Persist(big);
  }
  ASSERT_FALSE(st);
  const std::string m = st.error().message();
  // The error names the temporary file, which sits next to the queue file as its name plus a
  // dot-separated part ending in `.tmp`.
  const std::string prefix = "metrics: write offline queue " + path_ + ".";
  EXPECT_EQ(m.rfind(prefix, 0), 0u) << m;
  EXPECT_NE(m.find(".tmp: write " + path_ + "."), std::string::npos) << m;
  EXPECT_TRUE(m.ends_with(": File too large")) << m;
  // The half-written temporary is removed and the old queue stays, so the rename over the queue
  // file never happened.
  EXPECT_TRUE(Temporaries().empty()) << Temporaries().front();
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), std::vector<std::string>{"a1"});
}

TEST_F(OfflineQueueTest, AnEventIsAddedAsALineUnlessTheFileMustBeWrittenWhole) {
  const std::deque<Event> two = {Ev("a1", 1), Ev("a2", 2)};
  const std::string torn = EncodeEvent(Ev("t", 3)).substr(0, 20);
  // A line is added only for an empty or whole file that this writer loaded. A writer that never
  // loaded, a missing file, no final newline, a damaged line, an id-less event, or a file changed
  // or removed after the load all lead to a whole rewrite.
  struct Case {
    std::string name;
    std::string file;  // before Load; "-" for none
    bool load;
    std::function<void(const std::string& path)> after_load;
    bool added;  // the new line went at the end of the file as it was
  } cases[] = {
      {"a writer that never loaded", Lines(two), false, nullptr, false},
      {"no file at the start", "-", true, nullptr, false},
      {"an empty file", "", true, nullptr, true},
      {"a whole file", Lines(two), true, nullptr, true},
      {"a file without its last line end", Lines(two).substr(0, Lines(two).size() - 1), true, nullptr, false},
      {"a damaged file", EncodeEvent(Ev("a1", 1)) + "\n{\n", true, nullptr, false},
      {"an event without an insert id", Lines({Ev("a1", 1), Ev("", 2)}), true, nullptr, false},
      {"a line torn since the load", Lines(two), true,
       [&](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << torn; }, false},
      {"a file removed since the load", Lines(two), true, [](const std::string& path) { fs::remove(path); },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts without a file so nothing carries over from the previous case.
    fs::remove(path_);
    if (k.file != "-") WriteQueueFile(k.file);
    OfflineQueue q(dir_.string());
    std::deque<Event> queue = two;
    if (k.load) {
      queue = q.Load().events;
      // The id-less event is given an id before the append, so the rewrite writes it with that id
      // and the final load matches `Ids(queue)`.
      for (Event& e : queue)
        if (e.InsertID.empty()) e.InsertID = "given";
    }
    if (k.after_load) k.after_load(path_);
    const std::string before = fs::exists(path_) ? ReadQueueFile() : "";
    // For the removed file this is 0, and the rewrite that creates a new one compares unequal.
    const ino_t inode = Inode();
    queue.push_back(Ev("new", 9));
    auto st = q.Append(queue.back(), queue);
    ASSERT_THAT(st, IsOk());
    if (k.added) {
      EXPECT_EQ(Inode(), inode);
      EXPECT_EQ(ReadQueueFile(), before + EncodeEvent(queue.back()) + "\n");
    } else {
      EXPECT_NE(Inode(), inode);
      // A rewrite writes exactly the queue passed in, new event included, whatever the file held
      // before.
      EXPECT_EQ(ReadQueueFile(), Lines(queue));
    }
    // From here on, lines are added.
    const ino_t now = Inode();
    queue.push_back(Ev("next", 10));
    ASSERT_TRUE(q.Append(queue.back(), queue));
    // After the first change the writer knows the file as it left it, so even the cases that were
    // rewritten now add a line.
    EXPECT_EQ(Inode(), now);
    LoadedQueue loaded = LoadQueue(dir_.string());
    EXPECT_TRUE(loaded.errors.empty()) << loaded.errors.front().message();
    EXPECT_EQ(Ids(loaded.events), Ids(queue));
  }
}

TEST_F(OfflineQueueTest, AFailedScriptWithAHugeOutputStaysAnEventTheQueueCanLoad) {
  // Output whose every byte JSON writes as six ("\u0001"): 3 MiB of it would make a line longer than
  // the part of the file a load reads.
  const std::string output(3u << 20, '\x01');
  const tracking::Details d =
      tracking::FailureDetails(tracking::NewExitError(1, "powershell.exe -NoProfile", output), tracking::StageInstallation);
  Event failed = Ev("failed", 5);
  failed.EventProperties = json{{"failed_command", d.FailedCommand}, {"exit_code", d.ExitCode},
                                {"command_output", d.CommandOutput}};
  // The event fits under the cap only because the failure details cut the output; the check at the
  // end shows where the cut falls.
  ASSERT_LT(EncodeEvent(failed).size(), kMaxQueueFileBytes);

  OfflineQueue q(dir_.string());
  // Loading first makes this writer's appends add lines to the file instead of rewriting it.
  std::deque<Event> queue = q.Load().events;
  for (const Event& e : {Ev("before", 4), failed}) {
    queue.push_back(e);
    ASSERT_TRUE(q.Append(queue.back(), queue));
  }
  LoadedQueue loaded = LoadQueue(dir_.string());
  EXPECT_TRUE(loaded.errors.empty()) << loaded.errors.front().message();
  ASSERT_EQ(Ids(loaded.events), (std::vector<std::string>{"before", "failed"}));
  const std::string kept = loaded.events.back().EventProperties.at("command_output").get<std::string>();
  EXPECT_EQ(kept, output.substr(0, tracking::kMaxCommandDetailBytes) + "\u2026 (3145728 bytes)");
}

TEST_F(OfflineQueueTest, AFileTornAtItsEndLoadsTheEventsBeforeTheTornLine) {
  const std::string torn = EncodeEvent(Ev("c", 3));
  // The two whole events are followed by half of c's encoding with no newline, as a write stopped
  // mid-line would leave it.
  WriteQueueFile(Lines({Ev("a", 1), Ev("b", 2)}) + torn.substr(0, torn.size() / 2));
  LoadedQueue q = LoadQueue(dir_.string());
  EXPECT_EQ(Ids(q.events), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(q.errors.size(), 1u);
  EXPECT_EQ(q.errors[0].message().rfind("metrics: decode offline queue " + path_ + ": ", 0), 0u)
      << q.errors[0].message();
  // The dropped tail leaves the load marked as not whole.
  EXPECT_FALSE(q.whole);
}

TEST_F(OfflineQueueTest, AFailedAppendLeavesTheFileAsItWasAndTheNextChangeWritesItWhole) {
  OfflineQueue q(dir_.string());
  q.Load();
  std::deque<Event> queue = {Ev("a1", 1)};
  ASSERT_TRUE(q.Append(queue.back(), queue));
  const std::string before = ReadQueueFile();
  queue.push_back(Event{.DeviceID = "a_1", .EventType = "x", .Time = 2,
                        .EventProperties = {{"pad", std::string(500, 'p')}}, .InsertID = "a2"});
  base::Status st;
  {
    testing::ScopedFileSizeLimit limit(before.size() + 100);  // the line is written in part, then the disk is full
    ASSERT_TRUE(limit.Ok());
    st = q.Append(queue.back(), queue);
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "metrics: write offline queue " + path_ + ": write " + path_ + ": File too large");
  // The partly written line is gone; the file is byte for byte what it was before the failed
  // append.
  EXPECT_EQ(ReadQueueFile(), before);
  const ino_t inode = Inode();
  queue.push_back(Ev("a3", 3));
  ASSERT_TRUE(q.Append(queue.back(), queue));
  // After the failure the next append does not add a line but writes the file anew, with every
  // event in `queue`.
  EXPECT_NE(Inode(), inode);
  EXPECT_EQ(ReadQueueFile(), Lines(queue));
}

// The file may hold more than the bound between rewrites; the rewrite after kMaxQueuedEvents added
// lines brings it back, keeping another writer's event however many lines came after it.
TEST_F(OfflineQueueTest, AddedLinesAreCompactedAfterTheBoundAndKeepAnotherWritersEvents) {
  OfflineQueue a(dir_.string()), b(dir_.string());
  a.Load();
  // b1 at time 5005 falls between a500 at 5000 and a501 at 5010.
  ASSERT_TRUE(b.Persist({Ev("b1", 5005)}));
  std::deque<Event> queue;
  const ino_t inode = Inode();
  for (int i = 1; i <= static_cast<int>(kMaxQueuedEvents) + 1; ++i) {
    queue.push_back(Ev("a" + std::to_string(i), i * 10));
    // On the last pass the queue drops a1 to stay at `kMaxQueuedEvents`: it holds a2 through
    // a1001.
    if (queue.size() > kMaxQueuedEvents) queue.pop_front();
    auto st = a.Append(queue.back(), queue);
    ASSERT_THAT(st, IsOk());
    if (i == static_cast<int>(kMaxQueuedEvents)) {
      ASSERT_EQ(Inode(), inode);  // b1 and 1000 added lines
      // a1 at time 10 sorts before b1 at 5005, so it comes first while the lines are still being
      // added.
      EXPECT_EQ(LoadQueue(dir_.string()).events.front().InsertID, "a1");
    }
  }
  EXPECT_NE(Inode(), inode);
  std::vector<std::string> want;
  // a2 is gone as well: the rewrite keeps b1 and holds the file at `kMaxQueuedEvents` lines, so it
  // keeps 999 of `a`'s events plus b1.
  for (int i = 3; i <= static_cast<int>(kMaxQueuedEvents) + 1; ++i) {
    if (i == 501) want.push_back("b1");  // by time, between a500 and a501
    want.push_back("a" + std::to_string(i));
  }
  const std::string text = ReadQueueFile();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(kMaxQueuedEvents));
  EXPECT_EQ(Ids(LoadQueue(dir_.string()).events), want);
}

TEST_F(OfflineQueueTest, TemporariesOfAWriterThatDiedAreRemovedByTheNextWrite) {
  // Both names have the shape of the queue's temporaries and must be removed by the next write.
  for (const char* name : {"etclient-queue.jsonl.0123456789abcdef.tmp", "etclient-queue.jsonl.tmp"})
    std::ofstream(dir_ / name) << "half a line";
  // A `.tmp` file not named after the queue is left alone.
  std::ofstream(dir_ / "other.tmp") << "not ours";
  ASSERT_TRUE(OfflineQueue(dir_.string()).Persist({Ev("a1", 1)}));
  EXPECT_EQ(Temporaries(), std::vector<std::string>{"other.tmp"});
}

}  // namespace
}  // namespace kelvra::metrics

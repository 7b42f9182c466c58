/*
 * Exercises the metrics Collector against a loopback EventService: Track writes each event as a
 * line of the queue file under the state folder, and delivery to the service happens on a full
 * batch, on the 60 s tick of the fake clock, on Flush or on Close. A batch leaves the queue only
 * when the service confirms every event of it; a 413 reply splits it in halves. Each test builds
 * the collector from Cfg, drives time with the shared FakeClock and ctx_, then reads back the
 * uploads, the queue file and the reports the Logger collected. Damaged, oversized or unwritable
 * state files are set up on disk beforehand to check what New loads and reports.
 */
#include "metrics/collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "metrics/event_service.h"
#include "support/file_size_limit.h"
#include "metrics/offline_queue.h"
#include "support/file_text.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsOk;

namespace kelvra::metrics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Waits in real time for something the background task does after the service answered.
template <class P>
bool Eventually(P pred, std::chrono::seconds limit = 20s) {
  // Polls every 2 ms in real time, since the fake clock does not govern the background task's file
  // writes; gives up once the deadline has passed and returns false.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

using kelvra::testing::ReadFileText;

// Parses each line of the queue file as its own JSON value, so the result has one element per
// queued event and is empty when the file is missing or empty.
std::vector<json> QueueLines(const fs::path& dir) {
  std::vector<json> out;
  std::istringstream in(ReadFileText(dir / "etclient-queue.jsonl"));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

class CollectorTest : public ::testing::Test {
 protected:

  // The seven Metadata strings come back in each uploaded event as platform, os_name, os_version,
  // app_version, version_name and language, as the expected event in the first test shows.
  Config Cfg(const std::string& base_url) {
    Config c;
    c.BaseURL = base_url;
    c.StateDir = dir_.string();
    c.Metadata = {"win32", "Windows", "10.0.22631", "26.48.3023+msix", "26.48.3023+msix", "de-DE", ""};
    c.AnalyticsProjectKey = "testkey";
    c.Clock = clock_;
    // Reports may arrive while the test is reading them, so every access to logs_ takes log_mu_.
    c.Logger = [this](const base::Error& e) {
      std::lock_guard g(log_mu_);
      logs_.push_back(e.message());
    };
    return c;
  }
  std::shared_ptr<Collector> Make(Config c) {
    auto r = Collector::New(std::move(c));
    // A failed New is a non-fatal failure here, and the null pointer it leaves makes the calling
    // test stop at its first use.
    EXPECT_THAT(r, IsOk());
    return r ? *r : nullptr;
  }
  std::vector<std::string> Logs() {
    std::lock_guard g(log_mu_);
    return logs_;
  }
  void ClearLogs() {
    std::lock_guard g(log_mu_);
    logs_.clear();
  }
  std::int64_t WallMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->WallNow().time_since_epoch()).count();
  }
  // occurred_at_ms is the fake wall time at the call, so a delivery_delay_ms expected in a test
  // equals the fake time advanced since the Track.
  json Lifecycle(int seq) const { return json{{"seq", seq}, {"occurred_at_ms", WallMs()}, {"stage", "download"}}; }
  // A port where nothing listens.
  static std::string DeadURL() {
    // Binds to port 0 so the system picks a free loopback port, reads it back with getsockname,
    // then closes the socket so connections to it are refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }

  // dir_ sits two levels below root_ so tests can delete the whole KelvraInstaller tree, or put a
  // plain file in the state folder's path.
  kelvra::testing::TempDir tmp_{"kelvra-metrics"};
  fs::path root_ = tmp_.path();
  fs::path dir_ = root_ / "KelvraInstaller" / "metrics";
  // The same FakeClock feeds the Config and ctx_, so Advance moves the collector's ticks, its
  // event times and the contexts of Flush and Close together.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::mutex log_mu_;
  std::vector<std::string> logs_;
  base::Context ctx_ = base::Context::Background(clock_);
};

TEST_F(CollectorTest, TwentyFifthEventIsDeliveredAtOnceAndTheRestAtTheTick) {
  EventService service;
  // The trailing slashes of the base URL are expected to collapse into a single path before
  // /api/v3/etClient.
  auto c = Make(Cfg(service.BaseURL() + "//"));
  EXPECT_EQ(c->URL(), service.BaseURL() + "/api/v3/etClient");
  const std::int64_t t0 = WallMs();
  for (int i = 0; i < 25; ++i) c->Track("desktop_installer_lifecycle", Lifecycle(i));
  ASSERT_TRUE(service.WaitForUploads(1));
  ASSERT_TRUE(Eventually([&] { return ReadFileText(dir_ / "etclient-queue.jsonl").empty(); }));
  ASSERT_TRUE(clock_->BlockUntilWaiters(1));  // the task is back to waiting for signals and ticks

  Upload first = service.Uploads().at(0);
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.accept, "application/json");
  // Field order is checked on the raw text because the parsed body does not keep it: api_key
  // first, then events whose first field is device_id.
  EXPECT_EQ(first.raw.rfind("{\"api_key\":\"testkey\",\"events\":[{\"device_id\":", 0), 0u) << first.raw.substr(0, 80);
  // Only the 25th Track starts a delivery, so all 25 events go in one upload rather than a batch
  // of 24 plus one.
  ASSERT_EQ(first.Size(), 25u);  // the 24th did not trigger a delivery of its own
  std::set<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    const json& e = first.body["events"][i];
    EXPECT_EQ(e["event_properties"]["seq"], i);
    ids.insert(e["insert_id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 25u);
  // The first event was tracked at t0 and delivered with no time advanced, so both time and
  // occurred_at_ms equal t0 and delivery_delay_ms is 0.
  json want = {{"device_id", c->DeviceID()},
               {"event_type", "desktop_installer_lifecycle"},
               {"time", t0},
               {"event_properties", {{"seq", 0}, {"occurred_at_ms", t0}, {"stage", "download"}, {"delivery_delay_ms", 0}}},
               {"platform", "win32"},
               {"os_name", "Windows"},
               {"os_version", "10.0.22631"},
               {"app_version", "26.48.3023+msix"},
               {"version_name", "26.48.3023+msix"},
               {"language", "de-DE"},
               {"insert_id", first.body["events"][0]["insert_id"]}};
  EXPECT_EQ(first.body["events"][0], want);
  EXPECT_EQ(first.body["events"][0]["insert_id"].get<std::string>().size(), 32u);

  // Fewer than a batch wait for the 60 s tick.
  for (int i = 25; i < 28; ++i) c->Track("desktop_installer_lifecycle", Lifecycle(i));
  ASSERT_TRUE(clock_->BlockUntilWaiters(1));
  // At 59 s the tick has not come, so the three events stay queued; the next second reaches 60 s
  // and sends them with a delay of 60000 ms.
  clock_->Advance(59s);
  EXPECT_EQ(service.Uploads().size(), 1u);
  clock_->Advance(1s);
  ASSERT_TRUE(service.WaitForUploads(2));
  EXPECT_EQ(service.Sizes(), (std::vector<std::size_t>{25, 3}));
  EXPECT_EQ(service.Uploads()[1].body["events"][0]["event_properties"]["delivery_delay_ms"], 60000);
  ASSERT_TRUE(Eventually([&] { return ReadFileText(dir_ / "etclient-queue.jsonl").empty(); }));
  // Nothing is left to send, so Close must not add a third upload.
  c->Close(ctx_);
  EXPECT_EQ(service.Uploads().size(), 2u);
  EXPECT_TRUE(Logs().empty()) << Logs().front();
}

TEST_F(CollectorTest, TooLargeUploadsAreHalvedUntilTheyFit) {
  struct Case {
    std::size_t limit;  // largest upload the service takes
    std::vector<std::size_t> sizes;
    // Worked case for limit 6: 25 fails and splits into 12 and 13; 12 splits into 6 and 6, both
    // taken; 13 splits into 6 and 7; 7 splits into 3 and 4. That gives the sizes listed.
    bool cut = false;  // the 413 reply ends early; its body is discarded anyway
  } cases[] = {
      {13, {25, 12, 13}},
      {6, {25, 12, 6, 6, 13, 6, 7, 3, 4}},
      {13, {25, 12, 13}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.limit << (k.cut ? " cut" : ""));
    fs::remove_all(dir_);
    EventService service;
    if (k.cut) service.CutRepliesOf({413});
    service.Reply([&](const Upload& u) -> std::pair<int, std::string> {
      if (u.Size() > k.limit) return {413, "too large"};
      return EventService::Confirm(u);
    });
    Config cfg = Cfg(service.BaseURL());
    // A batch size above 25 keeps Track from delivering, so Flush alone produces every upload in
    // the list.
    cfg.MaxBatchSize = 100;  // only Flush delivers
    auto c = Make(cfg);
    for (int i = 0; i < 25; ++i) c->Track("e", Lifecycle(i));
    c->Flush(ctx_);
    EXPECT_EQ(service.Sizes(), k.sizes);
    EXPECT_EQ(ReadFileText(dir_ / "etclient-queue.jsonl"), "");
    // The halves go out in queue order.
    std::vector<int> seqs;
    // Rejected uploads are skipped, otherwise their events would be counted twice; the accepted
    // ones must hold each seq once and in order.
    for (const Upload& u : service.Uploads())
      if (u.Size() <= k.limit)
        for (const json& e : u.body["events"]) seqs.push_back(e["event_properties"]["seq"]);
    EXPECT_EQ(seqs.size(), 25u);
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    c->Close(ctx_);
  }
  EXPECT_TRUE(Logs().empty());
}

TEST_F(CollectorTest, ABatchIsRemovedOnlyWhenTheServiceConfirmsAllOfIt) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool delivered;
    std::string report;  // the whole report, or its beginning when it ends in "..."
    int events = 3;
    bool cut = false;  // the reply ends before its announced length
  } cases[] = {
      {"confirmed", 200, R"({"code":200,"events_ingested":3,"extra":true})", true, ""},
      {"partly ingested", 200, R"({"code":200,"events_ingested":2})", false, "metrics: etClient ingested 2 of 3 events"},
      {"missing count", 200, R"({"code":200})", false, "metrics: etClient ingested 0 of 3 events"},
      {"other code", 200, R"({"code":500,"events_ingested":3})", false, "metrics: etClient response code 500"},
      {"empty reply", 200, "", false, "metrics: decode etClient response: ..."},
      {"not json", 200, "<html>", false, "metrics: decode etClient response: ..."},
      {"code of the wrong type", 200, R"({"code":"200","events_ingested":3})", false,
       "metrics: decode etClient response: json: cannot unmarshal string into field responseBody.code of type int"},
      {"not an object", 200, "[]", false, "metrics: decode etClient response: ..."},
      {"server error", 500, R"({"code":200,"events_ingested":3})", false, "metrics: etClient returned status 500"},
      {"single event too large", 413, "", false, "metrics: etClient returned status 413", 1},
      {"counts beyond 32 bits", 200, R"({"code":200,"events_ingested":4294967296})", false,
       "metrics: etClient ingested 4294967296 of 3 events"},
      {"confirmation cut off", 200, R"({"code":200,"events_ingested":3})", false,
       "metrics: decode etClient response: unexpected EOF", 3, true},
      {"error reply cut off", 500, "internal error", false, "metrics: etClient returned status 500", 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(dir_);
    ClearLogs();
    EventService service;
    service.Reply([&](const Upload&) { return std::pair{k.status, k.body}; });
    if (k.cut) service.CutRepliesOf({k.status});
    auto c = Make(Cfg(service.BaseURL()));
    for (int i = 0; i < k.events; ++i) c->Track("e", Lifecycle(i));
    c->Flush(ctx_);
    ASSERT_EQ(service.Uploads().size(), 1u);
    // A batch that is not confirmed stays whole in the queue with its first event still at the
    // front.
    auto left = QueueLines(dir_);
    EXPECT_EQ(left.size(), k.delivered ? 0u : static_cast<std::size_t>(k.events));
    if (!left.empty()) {
      EXPECT_EQ(left[0]["event_properties"]["seq"], 0);
    }
    auto logs = Logs();
    if (k.report.empty()) {
      EXPECT_TRUE(logs.empty());
    } else {
      ASSERT_EQ(logs.size(), 1u);
      // Decode messages that come from the JSON parser are compared only up to the "..." because
      // their wording beyond that prefix is not fixed here.
      if (k.report.ends_with("..."))
        EXPECT_EQ(logs[0].rfind(k.report.substr(0, k.report.size() - 3), 0), 0u) << logs[0];
      else
        EXPECT_EQ(logs[0], k.report);
    }
    // With the default Confirm replier and no cut replies, Close delivers the events the failed
    // Flush left behind.
    service.Reply(nullptr);
    service.CutRepliesOf({});
    c->Close(ctx_);
    EXPECT_EQ(QueueLines(dir_).size(), 0u);  // delivered by Close once the service agrees
  }
}

TEST_F(CollectorTest, EventsQueuedWhileTheServiceIsDownArriveOnTheNextRun) {
  std::string dead = DeadURL();
  std::string device;
  {
    auto c = Make(Cfg(dead));
    EXPECT_EQ(c->DeviceIDSource(), "generated");
    device = c->DeviceID();
    for (int i = 0; i < 5; ++i) c->Track("desktop_installer_lifecycle", Lifecycle(i));
    // This event has no occurred_at_ms, so it never gets a delivery_delay_ms.
    c->Track("desktop_installer_webview2_runtime", json{{"result", "present"}});
    // Five seconds pass before the first attempt, so the lifecycle events are stamped with 5000
    // ms, and that value stays in the queue file after the delivery fails.
    clock_->Advance(5s);
    c->Flush(ctx_);
    c->Close(ctx_);
  }
  auto logs = Logs();
  // Two reports are expected from the unreachable service, the first naming the POST and the URL.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].rfind("metrics: POST " + dead + "/api/v3/etClient: Post \"" + dead, 0), 0u) << logs[0];
  std::vector<json> kept = QueueLines(dir_);
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept[0]["event_properties"]["delivery_delay_ms"], 5000);  // stamped once, at the first attempt
  EXPECT_FALSE(kept[5]["event_properties"].contains("delivery_delay_ms"));

  EventService service;
  auto next = Make(Cfg(service.BaseURL()));
  // The second collector reads the identifier the first one stored, so its source is cache instead
  // of generated.
  EXPECT_EQ(next->DeviceID(), device);
  EXPECT_EQ(next->DeviceIDSource(), "cache");
  next->Flush(ctx_);
  ASSERT_EQ(service.Uploads().size(), 1u);
  // The upload equals the queue lines exactly, including the delays stamped during the first run.
  EXPECT_EQ(service.Uploads()[0].body["events"], json(kept));
  EXPECT_EQ(QueueLines(dir_).size(), 0u);
  next->Close(ctx_);
}

TEST_F(CollectorTest, DeliveryDelayIsStampedOnceAndNeverNegative) {
  EventService service;
  service.Reply([](const Upload&) { return std::pair{503, std::string()}; });
  auto c = Make(Cfg(service.BaseURL()));
  c->Track("a", Lifecycle(0));
  // An event from the future gets a delay of 0, never a negative one.
  c->Track("b", json{{"occurred_at_ms", WallMs() + 60000}});  // in the future
  c->Track("c", json{{"occurred_at_ms", static_cast<double>(WallMs()) - 1500.7}});
  // Times beyond any clock, as a damaged queue file may hold them: the delay stays within its range.
  c->Track("d", json{{"occurred_at_ms", -1e300}});
  c->Track("e", json{{"occurred_at_ms", std::numeric_limits<std::int64_t>::min()}});
  c->Track("f", json{{"occurred_at_ms", 1e300}});
  // Worked delay for event c: 2000 ms advanced plus 1500.7 ms before t0 is 3500.7, which the test
  // expects as 3501.
  clock_->Advance(2s);
  c->Flush(ctx_);
  service.Reply(nullptr);
  // The second upload, an hour later, must carry the same delays as the first, because each event
  // is stamped only at its first attempt.
  clock_->Advance(1h);
  c->Flush(ctx_);
  auto uploads = service.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  for (const Upload& u : uploads) {
    EXPECT_EQ(u.body["events"][0]["event_properties"]["delivery_delay_ms"], 2000);
    EXPECT_EQ(u.body["events"][1]["event_properties"]["delivery_delay_ms"], 0);
    EXPECT_EQ(u.body["events"][2]["event_properties"]["delivery_delay_ms"], 3501);  // 1500.7 ms ago, truncated
    // Times at -1e300 and at the lowest int64 give the largest int64 delay, while 1e300 gives 0,
    // like any future time.
    EXPECT_EQ(u.body["events"][3]["event_properties"]["delivery_delay_ms"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(u.body["events"][4]["event_properties"]["delivery_delay_ms"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(u.body["events"][5]["event_properties"]["delivery_delay_ms"], 0);
  }
  c->Close(ctx_);
}

TEST_F(CollectorTest, DamagedQueueFileKeepsTheEventsBeforeTheDamage) {
  fs::create_directories(dir_);
  Event a{.DeviceID = "a_1", .EventType = "x", .Time = 1, .EventProperties = {{"n", 1}}, .InsertID = "id-a"};
  Event b{.DeviceID = "a_1", .EventType = "x", .Time = 2, .InsertID = "id-b"};
  std::string third = EncodeEvent(Event{.DeviceID = "a_1", .EventType = "x", .Time = 3, .InsertID = "id-c"});
  {
    std::ofstream out(dir_ / "etclient-queue.jsonl", std::ios::binary);
    // The third line is the first half of the third event and the fourth is that event whole;
    // loading stops at the damage, so even the intact copy after it is dropped.
    out << EncodeEvent(a) << "\n" << EncodeEvent(b) << "\n" << third.substr(0, third.size() / 2) << "\n"
        << third << "\n";
  }
  EventService service;
  auto c = Make(Cfg(service.BaseURL()));
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  std::string path = (dir_ / "etclient-queue.jsonl").string();
  // New reports the damage once, naming the queue file.
  EXPECT_EQ(logs[0].rfind("metrics: decode offline queue " + path + ": ", 0), 0u) << logs[0];
  c->Track("y", json{{"k", "v"}});
  auto lines = QueueLines(dir_);
  // The rewritten queue holds the two events before the damage plus the new one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["insert_id"], "id-a");
  EXPECT_EQ(lines[1]["insert_id"], "id-b");
  EXPECT_EQ(lines[2]["event_type"], "y");
  c->Close(ctx_);
}

TEST_F(CollectorTest, AQueueFileBeyondTheBoundLoadsItsNewestThousand) {
  fs::create_directories(dir_);
  {
    std::ofstream out(dir_ / "etclient-queue.jsonl", std::ios::binary);
    // The file holds 1500 events; New keeps the newest 1000, from id500 to id1499, without any
    // report.
    for (int i = 0; i < 1500; ++i)
      out << EncodeEvent(Event{.DeviceID = "a_1", .EventType = "x", .Time = i, .InsertID = "id" + std::to_string(i)})
          << "\n";
  }
  EventService service;
  auto c = Make(Cfg(service.BaseURL()));
  EXPECT_TRUE(Logs().empty());
  c->Track("y", json::object());  // 1001 queued: the oldest goes
  // The 1001st event pushes out id500, so the queue starts at id501 and the only report is about
  // that drop.
  EXPECT_EQ(Logs(), std::vector<std::string>{"metrics: offline queue exceeded 1000 events, dropped 1 oldest"});
  auto lines = QueueLines(dir_);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front()["insert_id"], "id501");
  EXPECT_EQ(lines[998]["insert_id"], "id1499");
  // The Track with an empty object is last in the queue and has no event_properties field.
  EXPECT_FALSE(lines.back().contains("event_properties"));  // an empty map is left out
  c->Close(ctx_);
}

TEST_F(CollectorTest, QueuedEventsWithoutInsertIdGetOneAndAreDeliveredOnce) {
  fs::create_directories(dir_);
  {
    std::ofstream out(dir_ / "etclient-queue.jsonl", std::ios::binary);
    // One line lacks insert_id and the other has an empty one; each must get a 32-character
    // identifier that is kept, so each event is delivered once.
    out << R"({"device_id":"a_1","event_type":"old","time":5})" << "\n"
        << R"({"device_id":"a_1","event_type":"older","time":4,"insert_id":""})" << "\n";
  }
  EventService service;
  Config cfg = Cfg(service.BaseURL());
  // A batch size of 1 makes each Flush send one event, in file order, not in order of time.
  cfg.MaxBatchSize = 1;
  auto c = Make(cfg);
  c->Flush(ctx_);
  c->Flush(ctx_);
  auto uploads = service.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].body["events"][0]["event_type"], "old");
  EXPECT_EQ(uploads[1].body["events"][0]["event_type"], "older");
  EXPECT_EQ(uploads[0].body["events"][0]["insert_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(QueueLines(dir_).size(), 0u);
  c->Close(ctx_);
}

TEST_F(CollectorTest, CloseWaitsForASlowDeliveryThenDeliversWhatCameMeanwhile) {
  EventService service;
  // Hold makes the service record each upload but keep its reply back until Release.
  service.Hold();
  auto c = Make(Cfg(service.BaseURL()));
  for (int i = 0; i < 25; ++i) c->Track("e", Lifecycle(i));
  ASSERT_TRUE(service.WaitForUploads(1));  // the background delivery hangs in its request
  c->Track("late", Lifecycle(25));
  auto closed = std::async(std::launch::async, [&] { c->Close(ctx_); });
  // Close is still blocked after 300 ms because the background delivery has not been answered.
  EXPECT_EQ(closed.wait_for(300ms), std::future_status::timeout);
  // The 25 held events are still queued, since they leave only on confirmation, together with the
  // late one.
  EXPECT_EQ(QueueLines(dir_).size(), 26u);
  service.Release();
  closed.get();
  EXPECT_EQ(service.Sizes(), (std::vector<std::size_t>{25, 1}));
  EXPECT_EQ(service.Uploads()[1].body["events"][0]["event_type"], "late");
  EXPECT_EQ(QueueLines(dir_).size(), 0u);
  // A second Close must not fail on the already stopped task; with the queue empty it sends
  // nothing.
  c->Close(ctx_);  // a second Close only delivers again
  EXPECT_EQ(service.Uploads().size(), 2u);
  // Track still queues after Close; only Flush delivers it.
  c->Track("after", Lifecycle(26));
  EXPECT_EQ(QueueLines(dir_).size(), 1u);
  c->Flush(ctx_);
  EXPECT_EQ(service.Uploads().size(), 3u);
}

TEST_F(CollectorTest, DeviceIdentifierFile) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // content before New; nullopt: no file
    std::string id, source;           // id empty: a new one
  } cases[] = {
      {"cached between blanks", " \ta_0123 \r\n", "a_0123", "cache"},
      {"not an identifier", "b_0123", "", "generated"},
      {"empty", "", "", "generated"},
      {"missing", std::nullopt, "", "generated"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(root_ / "KelvraInstaller");
    if (k.file) {
      fs::create_directories(dir_);
      std::ofstream(dir_ / "anonymous-device-id", std::ios::binary) << *k.file;
    }
    ClearLogs();
    auto c = Make(Cfg("http://127.0.0.1:1"));
    EXPECT_EQ(c->DeviceIDSource(), k.source);
    if (!k.id.empty()) {
      EXPECT_EQ(c->DeviceID(), k.id);
      EXPECT_EQ(ReadFileText(dir_ / "anonymous-device-id"), *k.file);
    } else {
      // A new identifier is 34 characters: the two-character prefix followed by lowercase hex
      // digits.
      EXPECT_EQ(c->DeviceID().size(), 34u);
      EXPECT_EQ(c->DeviceID().find_first_not_of("0123456789abcdef", 2), std::string::npos);
      EXPECT_EQ(ReadFileText(dir_ / "anonymous-device-id"), c->DeviceID());
      struct stat st{};
      ASSERT_EQ(::stat((dir_ / "anonymous-device-id").c_str(), &st), 0);
      // The identifier file is only readable and writable by its owner.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(Logs().empty());
  }

  // A fixed identifier: no file is read or written and the source stays empty.
  fs::remove_all(root_ / "KelvraInstaller");
  Config fixed = Cfg("http://127.0.0.1:1");
  // A DeviceID given in the Config skips reading and writing the identifier file entirely.
  fixed.DeviceID = "a_fixed";
  auto c = Make(fixed);
  EXPECT_EQ(c->DeviceID(), "a_fixed");
  EXPECT_EQ(c->DeviceIDSource(), "");
  EXPECT_FALSE(fs::exists(dir_ / "anonymous-device-id"));
}

TEST_F(CollectorTest, AnIdentifierThatCannotBeWrittenWholeIsNeverTakenForOne) {
  std::shared_ptr<Collector> first;
  {
    // The limit applies only inside this block, so the first collector writes its 34-byte
    // identifier under it and the rest of the test runs without it.
    testing::ScopedFileSizeLimit limit(10);  // the identifier (34 bytes) is cut off while written
    ASSERT_TRUE(limit.Ok());
    first = Make(Cfg("http://127.0.0.1:1"));
  }
  EXPECT_EQ(first->DeviceIDSource(), "generated");
  const std::string path = (dir_ / "anonymous-device-id").string();
  auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  // The report names the identifier path, then the write to a temporary file beside it that ends
  // in .tmp.
  EXPECT_EQ(logs[0].rfind("metrics: persist device id " + path + ": write " + path + ".", 0), 0u) << logs[0];
  EXPECT_TRUE(logs[0].ends_with(".tmp: File too large")) << logs[0];
  // The failed temporary file must not be left behind in the folder.
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  first.reset();

  // The next run finds no identifier rather than a torn one, and stores its own; a temporary file that
  // a run killed mid-write left behind goes.
  std::ofstream(path + ".0123456789abcdef.tmp") << "a_0123";
  auto next = Make(Cfg("http://127.0.0.1:1"));
  EXPECT_EQ(next->DeviceIDSource(), "generated");
  EXPECT_EQ(ReadFileText(path), next->DeviceID());
  EXPECT_FALSE(fs::exists(path + ".0123456789abcdef.tmp"));
}

TEST_F(CollectorTest, UnreadableIdentifierAndUnusableFolderAreReportedAndDeliveryGoesOn) {
  // The identifier file is a folder: it can be neither read nor replaced.
  fs::create_directories(dir_ / "anonymous-device-id");
  std::string id_path = (dir_ / "anonymous-device-id").string();
  auto c = Make(Cfg("http://127.0.0.1:1"));
  EXPECT_EQ(c->DeviceIDSource(), "generated");
  auto logs = Logs();
  // One report for the read and one for the store; the collector still gets a generated
  // identifier.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "metrics: read device id " + id_path + ": read " + id_path + ": Is a directory");
  EXPECT_EQ(logs[1], "metrics: persist device id " + id_path + ": open " + id_path + ": Is a directory");
  c.reset();

  // The state folder cannot be made: the queue lives in memory and is still delivered.
  ClearLogs();
  // A plain file where a folder of the state path should be makes every attempt to create the
  // state folder fail.
  std::ofstream(root_ / "blocker") << "x";
  EventService service;
  Config cfg = Cfg(service.BaseURL());
  cfg.StateDir = (root_ / "blocker" / "metrics").string();
  auto d = Make(cfg);
  d->Track("e", json{{"k", 1}});
  d->Flush(ctx_);
  EXPECT_EQ(service.Sizes(), std::vector<std::size_t>{1});
  std::string want =
      "metrics: create state dir " + cfg.StateDir + ": mkdir " + (root_ / "blocker").string() + ": Not a directory";
  std::string id_file = cfg.StateDir + "/anonymous-device-id", queue_file = cfg.StateDir + "/etclient-queue.jsonl";
  logs = Logs();
  // Five reports come in this order: the identifier read, the failed folder for the identifier,
  // the queue open, then a failed folder on Track and again after the delivery.
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[0], "metrics: read device id " + id_file + ": open " + id_file + ": Not a directory");
  EXPECT_EQ(logs[1], want);  // the identifier is not stored
  EXPECT_EQ(logs[2], "metrics: open offline queue " + queue_file + ": open " + queue_file + ": Not a directory");
  EXPECT_EQ(logs[3], want);  // Track
  EXPECT_EQ(logs[4], want);  // after the delivery
  d->Close(ctx_);
}

TEST_F(CollectorTest, FilesAndFolderModesAndTheQueueFileForm) {
  ::umask(022);
  EventService service;
  auto c = Make(Cfg(service.BaseURL()));
  c->Track("e", json{{"html", "<b>&</b>"}, {"bad", std::string("\xff")}, {"a", 1}});
  struct stat st{};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir_ / "etclient-queue.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  std::string text = ReadFileText(dir_ / "etclient-queue.jsonl");
  EXPECT_NE(text.find(R"("event_properties":{"a":1,"bad":"\ufffd","html":"\u003cb\u003e\u0026\u003c/b\u003e"})"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("}\n"));
  // One event makes exactly one line, ending in a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  c->Close(ctx_);
}

TEST_F(CollectorTest, NewNeedsABaseUrlAndAnEmptyEventTypeIsIgnored) {
  // A Config without BaseURL fails in New with this message.
  auto r = Collector::New(Config{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "metrics: BaseURL is required");

  Config cfg = Cfg("http://127.0.0.1:1");
  // With no state folder nothing is read or stored, so each collector generates its own identifier
  // and no KelvraInstaller folder appears.
  cfg.StateDir = "";
  auto c = Make(cfg);
  EXPECT_EQ(c->DeviceIDSource(), "generated");
  // An empty event type is reported and not queued.
  c->Track("", json{{"k", 1}});
  EXPECT_EQ(Logs(), std::vector<std::string>{"metrics: Track called with empty eventType"});
  EXPECT_FALSE(fs::exists(root_ / "KelvraInstaller"));
  auto other = Make(cfg);
  EXPECT_NE(other->DeviceID(), c->DeviceID());
}

}  // namespace
}  // namespace kelvra::metrics

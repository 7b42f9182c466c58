// The rules both desktop backends share, against a window of the test's own whose thread is the
// test's: posted work runs only when the test pumps it, and is dropped once the window has closed.
// Also the window's task queue itself.
#include "shell/shell_core.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/page_origin.h"
#include "shell/task_queue.h"

namespace kelvra::shell {
namespace {

using Json = nlohmann::ordered_json;

class TestWindow final : public NativeWindow {
 public:
  void Post(std::function<void()> task) override {
    if (!tasks_.Push(std::move(task))) return;
    std::lock_guard lock(mu_);
    ++posted_;
    posted_cv_.notify_all();
  }
  void ApplyBounds(const Bounds& bounds) override { calls.push_back("bounds " + std::to_string(bounds.width)); }
  void Centre() override { calls.push_back("centre"); }
  void SetTitle(const std::string& title) override { calls.push_back("title " + title); }
  void Focus() override { calls.push_back("focus"); }
  void Close() override {
    calls.push_back("close");
    tasks_.Close();
  }
  void PostToPage(const std::string& message) override { page.push_back(message); }

  // Runs the posted work on the test's thread, as the window's loop would.
  void Pump() {
    {
      std::lock_guard lock(mu_);
      pumped_ = posted_;
    }
    tasks_.RunAll();
  }
  // Waits until work has been posted from another thread (a reply), then runs it.
  bool PumpWhenPosted() {
    {
      std::unique_lock lock(mu_);
      if (!posted_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return posted_ > pumped_; })) return false;
    }
    Pump();
    return true;
  }

  std::vector<std::string> calls;  // toolkit calls, in order, on the window's thread
  std::vector<std::string> page;   // messages handed to the page

 private:
  TaskQueue tasks_;
  std::mutex mu_;
  std::condition_variable posted_cv_;
  int posted_ = 0;  // tasks queued so far
  int pumped_ = 0;  // of those, the ones queued before the last pump
};

class ShellCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_->Register("Ping", {{}, [this](const base::Context&, const nlohmann::json&) -> base::Result<Json> {
                                  ++pings_;
                                  return Json("pong");
                                }});
  }

  std::shared_ptr<Dispatcher> service_ = std::make_shared<Dispatcher>();
  std::atomic<int> pings_ = 0;
  ShellCore core_{service_, kPageOrigin};
  std::shared_ptr<TestWindow> window_ = std::make_shared<TestWindow>();
};

TEST_F(ShellCoreTest, AnApplicationNeedsAServiceAndHasOneWindow) {
  EXPECT_EQ(ShellCore::CheckService(nullptr).error().message(), "desktop shell: no service to bind");
  EXPECT_TRUE(ShellCore::CheckService(service_));
  EXPECT_TRUE(core_.CheckNoWindow());
  core_.AttachWindow(window_);
  EXPECT_EQ(core_.AttachedWindow(), window_);
  EXPECT_EQ(core_.CheckNoWindow().error().message(), "desktop shell: the application already has its window");
}

TEST_F(ShellCoreTest, ACloseAskedForBeforeOrAfterTheWindowExistsClosesItFromItsLoop) {
  for (const bool before : {true, false}) {
    ShellCore core(service_, kPageOrigin);
    auto window = std::make_shared<TestWindow>();
    if (before) core.RequestClose();
    core.AttachWindow(window);
    if (!before) core.RequestClose();
    EXPECT_TRUE(window->calls.empty()) << "closed outside the window's thread";
    window->Pump();
    EXPECT_EQ(window->calls, std::vector<std::string>{"close"}) << before;
  }
  // Without a close asked for, attaching leaves the window open.
  core_.AttachWindow(window_);
  window_->Pump();
  EXPECT_TRUE(window_->calls.empty());
}

TEST_F(ShellCoreTest, TheHandleMarshalsEachCallToTheWindowAndKeepsTheBoundsItWasGiven) {
  core_.AttachWindow(window_);
  std::shared_ptr<Window> handle = MakeWindowHandle(window_);
  handle->SetBounds({.x = 10, .y = 20, .width = 575, .height = 120});
  handle->Centre();
  handle->SetTitle("Install Kelvra Apps");
  handle->Focus();
  EXPECT_EQ(handle->GetBounds(), (Bounds{10, 20, 575, 120}));  // before the window's thread has run
  EXPECT_TRUE(window_->calls.empty());
  window_->Pump();
  EXPECT_EQ(window_->calls, (std::vector<std::string>{"bounds 575", "centre", "title Install Kelvra Apps", "focus"}));

  window_->RecordBounds({.x = 1, .y = 2, .width = 3, .height = 4});  // placed by the window manager
  EXPECT_EQ(handle->GetBounds(), (Bounds{1, 2, 3, 4}));

  core_.RequestClose();
  window_->Pump();
  handle->Focus();  // after the close: goes nowhere
  window_->Pump();
  EXPECT_EQ(window_->calls.back(), "close");
}

TEST_F(ShellCoreTest, OnlyDocumentsOfThePagesOriginReachTheServiceAndTheirRepliesComeBack) {
  core_.AttachWindow(window_);
  const std::string call = R"({"id":1,"method":"Ping","args":[]})";
  for (const char* url : {"about:blank", "kelvra://app.example/", "https://kelvra.invalid/", ""})
    core_.PageMessage(window_, url, call);
  window_->Pump();
  EXPECT_TRUE(window_->page.empty());
  EXPECT_EQ(pings_, 0);

  core_.PageMessage(window_, "kelvra://app/index.html", call);
  ASSERT_TRUE(window_->PumpWhenPosted());
  EXPECT_EQ(window_->page, std::vector<std::string>{R"({"id":1,"result":"pong"})"});
  EXPECT_EQ(pings_, 1);
}

TEST_F(ShellCoreTest, EventsReachThePageOnlyOnceTheWindowIsAttached) {
  ASSERT_TRUE(RegisteredEvents().Register<int>("shellCoreTestEvent"));
  core_.Events()->Emit("shellCoreTestEvent", 1);  // no window yet: dropped
  core_.AttachWindow(window_);
  core_.Events()->Emit("shellCoreTestEvent", 2);
  EXPECT_TRUE(window_->page.empty());
  window_->Pump();
  EXPECT_EQ(window_->page, std::vector<std::string>{R"({"event":"shellCoreTestEvent","data":2})"});
}

TEST_F(ShellCoreTest, TheFirstLoadCallbackRunsOnce) {
  int first_loads = 0;
  core_.OnFirstLoad([&] { ++first_loads; });
  EXPECT_TRUE(core_.FirstLoadPending());
  core_.PageLoaded();
  EXPECT_FALSE(core_.FirstLoadPending());
  core_.PageLoaded();  // a later navigation of the page
  EXPECT_EQ(first_loads, 1);
}

TEST_F(ShellCoreTest, StoppingTheServiceRefusesThePagesLaterCalls) {
  core_.AttachWindow(window_);
  core_.StopService();
  core_.PageMessage(window_, "kelvra://app/", R"({"id":2,"method":"Ping","args":[]})");
  ASSERT_TRUE(window_->PumpWhenPosted());
  ASSERT_EQ(window_->page.size(), 1u);
  EXPECT_NE(window_->page[0].find(R"("error")"), std::string::npos) << window_->page[0];
  EXPECT_EQ(pings_, 0);
}

TEST(TaskQueue, RunsTasksInOrderUntilClosedThenDropsThem) {
  TaskQueue queue;
  std::vector<int> ran;
  EXPECT_TRUE(queue.Push([&] {
    ran.push_back(1);
    queue.Push([&] { ran.push_back(3); });  // queued while running: runs in the same turn
  }));
  EXPECT_TRUE(queue.Push([&] { ran.push_back(2); }));
  EXPECT_TRUE(ran.empty());
  queue.RunAll();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  auto kept = std::make_shared<int>(0);
  EXPECT_TRUE(queue.Push([&ran, kept] { ran.push_back(4); }));
  queue.Close();
  EXPECT_EQ(kept.use_count(), 1) << "a dropped task still holds what it captured";
  EXPECT_FALSE(queue.Push([&] { ran.push_back(5); }));
  queue.RunAll();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kelvra::shell

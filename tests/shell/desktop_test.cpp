// The desktop shell with a real window on a virtual display: failed creation, end signals during
// start-up, page calls still running when the window closes, and the toolkit's own messages.
#include "shell/desktop.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "shell/signal_watch.h"
#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsOk;

namespace kelvra::shell {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Calls `fire` unless Disarm() comes within `limit`: a test whose loop fails to end still ends.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::function<void()> fire)
      : thread_([this, limit, fire = std::move(fire)] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, limit, [this] { return disarmed_; })) return;
          fired_ = true;
          lock.unlock();
          fire();
        }) {}
  ~Watchdog() {
    Disarm();
    thread_.join();
  }
  // Returns whether the watchdog had fired.
  bool Disarm() {
    std::lock_guard lock(mu_);
    disarmed_ = true;
    cv_.notify_all();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  bool fired_ = false;
  std::thread thread_;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    runtime_ = std::make_unique<testing::ScopedEnv>("XDG_RUNTIME_DIR", (dir_ / "run").c_str());
    xvfb_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb_->WaitForOutput("\n"));
    display_ = std::make_unique<testing::ScopedEnv>(
        "DISPLAY", (":" + xvfb_->Stdout().substr(0, xvfb_->Stdout().find('\n'))).c_str());
    service_->Register("Ping", {{}, [](const base::Context&, const nlohmann::json&) -> base::Result<Json> {
                                  return Json("pong");
                                }});
  }
  void TearDown() override {
    display_.reset();
    xvfb_.reset();
    runtime_.reset();
  }

  AppOptions Options() { return {.name = "Kelvra Shell Test", .service = service_, .assets = EmbeddedPageFiles()}; }

  // The reply of a direct call on the service.
  Json Ping() {
    std::promise<Json> reply;
    service_->Call("Ping", Json::array(), [&reply](Json body) { reply.set_value(std::move(body)); });
    auto got = reply.get_future();
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no reply";
    return got.get();
  }

  std::shared_ptr<Dispatcher> service_ = std::make_shared<Dispatcher>();
  testing::TempDir tmp_{"desktop-test"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<testing::ScopedEnv> runtime_;
  std::unique_ptr<testing::ChildProcess> xvfb_;
  std::unique_ptr<testing::ScopedEnv> display_;
};

TEST_F(DesktopTest, CreationThatFailsAfterTheToolkitStartedEndsTheServiceCleanly) {
  // Another watcher of the end signals makes the application's own fail to start, after the toolkit
  // has started and the application object exists.
  auto other = SignalWatch::Start([] {});
  ASSERT_THAT(other, IsOk());
  auto app = Application::Create(Options());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message(), "desktop shell: signal watch: another watcher is active");
  EXPECT_EQ(Ping(), Json({{"error", "the application is closing"}}));
}

TEST_F(DesktopTest, AnEndSignalDuringStartUpClosesTheWindowOnceItOpens) {
  auto app = Application::Create(Options());
  ASSERT_THAT(app, IsOk());
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // before the window exists
  auto window = (*app)->CreateWindow({.title = "Signal"});
  ASSERT_THAT(window, IsOk());
  Watchdog watchdog(std::chrono::seconds(30), [&] { (*app)->Quit(); });
  EXPECT_TRUE((*app)->Run());
  EXPECT_FALSE(watchdog.Disarm()) << "the signal was lost: the window stayed open";
}

TEST_F(DesktopTest, ClosingTheWindowCancelsPageCallsAndDoesNotWaitForThem) {
  // The page asks for its locale first; that call ignores its context until the test lets it end.
  std::promise<base::Context> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag first;
  service_->Register("GetUILocale", {{}, [&](const base::Context& ctx, const nlohmann::json&) -> base::Result<Json> {
                                       std::call_once(first, [&] { entered.set_value(ctx); });
                                       released.wait_for(std::chrono::seconds(30));
                                       return Json("en-US");
                                     }});
  auto app = Application::Create(Options());
  ASSERT_THAT(app, IsOk());
  auto window = (*app)->CreateWindow({.title = "Calls"});
  ASSERT_THAT(window, IsOk());
  auto call = entered.get_future();
  bool made_call = false;
  std::thread closer([&] {
    made_call = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    (*app)->Quit();
  });
  Watchdog watchdog(std::chrono::seconds(90), [&] { release.set_value(); });
  const auto ran = (*app)->Run();
  const std::size_t running_at_return = service_->Running();
  closer.join();
  ASSERT_THAT(ran, IsOk());
  ASSERT_TRUE(made_call) << "the page made no call";
  EXPECT_EQ(running_at_return, 1u) << "the loop waited for the page call";
  // The call's context was cancelled, and the service stopped, when the window closed.
  EXPECT_TRUE(call.get().Done());
  EXPECT_EQ(Ping(), Json({{"error", "the application is closing"}}));

  // The application ends; the abandoned call finishes afterwards and its reply reaches nothing.
  app->reset();
  if (!watchdog.Disarm()) release.set_value();
  for (int i = 0; i < 1000 && service_->Running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(service_->Running(), 0u);
}

TEST_F(DesktopTest, TheToolkitsOwnErrorsGoToTheDebugLogAndLeaveNoBoxBehind) {
  testing::CapturedLog log;
  auto app = Application::Create(Options());
  ASSERT_THAT(app, IsOk());
  auto window = (*app)->CreateWindow({.title = "Toolkit log"});
  ASSERT_THAT(window, IsOk());
  // A modal box would hold this thread, and keep the window and the loop from ending: the test
  // program then ends, failed, rather than hang.
  Watchdog watchdog(std::chrono::seconds(30), [] { std::_Exit(3); });
  // As the toolkit reports a failure of its own, e.g. a script result it cannot convert.
  wxLogError("Error running JavaScript: %s", "Unsupported result type");
  const std::string record = log.RecordWith("toolkit: Error running JavaScript: Unsupported result type");
  EXPECT_TRUE(record.starts_with("ERROR ")) << record;

  (*app)->Quit();
  EXPECT_TRUE((*app)->Run());
}

}  // namespace
}  // namespace kelvra::shell

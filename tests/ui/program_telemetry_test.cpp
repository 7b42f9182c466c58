// Runs the installer program itself on a virtual display. Its environment's service host is reached
// through a CONNECT proxy that leads every tunnel to a loopback HTTPS event service whose certificate
// (from a throw-away CA given in SSL_CERT_FILE) names that host, so the program runs unchanged.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/child_process.h"
#include "support/connect_proxy.h"
#include "support/file_text.h"
#include "support/loopback_server.h"
#include "support/test_pki.h"
#include "support/temp_dir.h"

namespace kelvra::ui {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using kelvra::testing::ReadFileText;

class ProgramTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home" / "cache");
    fs::permissions(dir_ / "run", fs::perms::owner_all);

    events_ = std::make_unique<testing::LoopbackServer>(pki_.server_cert(), pki_.server_key());
    events_->server().Post("/api/v3/etClient", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body);
      std::lock_guard g(mu_);
      api_keys_.push_back(body.at("api_key").get<std::string>());
      for (auto& e : body.at("events")) received_.push_back(e);
      res.set_content(json{{"code", 200}, {"events_ingested", body["events"].size()}}.dump(), "application/json");
    });
    ASSERT_TRUE(events_->Start());
    ASSERT_TRUE(proxy_.Start());

    // The display, for the window.
    xvfb_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb_->WaitForOutput("\n"));
    display_ = ":" + xvfb_->Stdout().substr(0, xvfb_->Stdout().find('\n'));
  }

  void TearDown() override {
    proxy_.Stop();
    events_->Stop();
    xvfb_.reset();
  }

  // Runs the program until its page has loaded, then closes it as a user would; returns the exit code.
  int RunOnce() {
    fs::remove(dir_ / "debug.log");
    testing::ChildProcess program({KELVRA_INSTALLER},
                                  {{"DISPLAY", display_},
                                   {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                                   {"LOCALAPPDATA", (dir_ / "AppData" / "Local").string()},
                                   {"HOME", (dir_ / "home").string()},
                                   {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
                                   {"XDG_CACHE_HOME", (dir_ / "home" / "cache").string()},
                                   {"KELVRA_DEBUG_LOG", (dir_ / "debug.log").string()},
                                   {"KELVRA_SIM_REGISTRY", (dir_ / "registry.json").string()},
                                   {"https_proxy", proxy_.Url()},
                                   {"HTTPS_PROXY", proxy_.Url()},
                                   {"no_proxy", std::nullopt},
                                   {"NO_PROXY", std::nullopt},
                                   {"SSL_CERT_FILE", pki_.ca_cert().string()},
                                   {"CURL_CA_BUNDLE", std::nullopt}});
    for (int i = 0; i < 600 && ReadFileText(dir_ / "debug.log").find("installer page loaded") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(ReadFileText(dir_ / "debug.log").find("installer page loaded"), std::string::npos)
        << ReadFileText(dir_ / "debug.log");
    ::kill(program.Pid(), SIGTERM);
    return program.Wait();
  }

  std::vector<json> Received() {
    std::lock_guard g(mu_);
    return received_;
  }

  testing::TestPki pki_{{config::ServiceHost(config::Environment())}};
  kelvra::testing::TempDir tmp_{"program"};
  fs::path dir_ = tmp_.path();
  std::unique_ptr<testing::LoopbackServer> events_;
  testing::ConnectProxy proxy_;
  std::unique_ptr<testing::ChildProcess> xvfb_;
  std::string display_;
  std::mutex mu_;
  std::vector<json> received_;
  std::vector<std::string> api_keys_;
};

TEST_F(ProgramTelemetryTest, StartupEventsQueuedWhileTheServiceIsDownArriveOnTheNextRun) {
  // First run: the service cannot be reached, so the events stay in the offline queue.
  proxy_.RouteAllTo("127.0.0.1:1");
  ASSERT_EQ(RunOnce(), 0);
  EXPECT_TRUE(Received().empty());
  fs::path state = dir_ / "AppData" / "Local" / "KelvraInstaller" / "metrics";
  std::string queued = ReadFileText(state / "etclient-queue.jsonl");
  EXPECT_NE(queued.find("\"desktop_installer_lifecycle\""), std::string::npos) << queued;
  std::string device_id = ReadFileText(state / "anonymous-device-id");
  EXPECT_FALSE(device_id.empty());

  // Second run: both runs' events are delivered on the way out, and the queue is left empty.
  proxy_.RouteAllTo("127.0.0.1:" + std::to_string(events_->port()));
  ASSERT_EQ(RunOnce(), 0);
  auto events = Received();
  ASSERT_EQ(events.size(), 6u) << json(events).dump(1);
  std::set<std::string> sessions;
  int startup_started = 0, startup_succeeded = 0, runtime_checks = 0;
  for (const auto& e : events) {
    const json& p = e.at("event_properties");
    if (e.at("event_type") == "desktop_installer_webview2_runtime") {
      ++runtime_checks;
      EXPECT_EQ(p.at("was_installed"), false);
      EXPECT_EQ(p.at("was_error"), false);
    } else {
      EXPECT_EQ(e.at("event_type"), "desktop_installer_lifecycle");
      sessions.insert(p.at("installer_session_id").get<std::string>());
      EXPECT_EQ(p.at("stage"), "startup");
      EXPECT_EQ(p.at("architecture"), "x64");
      EXPECT_EQ(p.at("installer_version"), config::Version());
      startup_started += p.at("status") == "started";
      startup_succeeded += p.at("status") == "succeeded";
    }
  }
  EXPECT_EQ(sessions.size(), 2u) << "two runs, two sessions";
  EXPECT_EQ(startup_started, 2);
  EXPECT_EQ(startup_succeeded, 2);
  EXPECT_EQ(runtime_checks, 2);
  for (const auto& key : api_keys_) EXPECT_EQ(key, config::AnalyticsProjectKey());
  EXPECT_EQ(ReadFileText(state / "anonymous-device-id"), device_id) << "the device keeps its identifier";
  std::string left = ReadFileText(state / "etclient-queue.jsonl");
  EXPECT_EQ(left.find("desktop_installer"), std::string::npos) << left;
  // The tunnels asked for the environment's own host (on port 443 unless the host names one).
  std::string host = config::ServiceHost(config::Environment());
  if (host.find(':') == std::string::npos) host += ":443";
  for (const auto& target : proxy_.Targets()) EXPECT_EQ(target, host);
}

}  // namespace
}  // namespace kelvra::ui

// The installer session driven through a page transport of the test's own: the page it serves, the
// automatic install it starts, the events it logs and emits, the telemetry it delivers at the end and
// how it ends when the page cannot be served.
#include "ui/installer_session.h"

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim_registry.h"
#include "support/captured_log.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "tracking/redact.h"
#include "ui/idle_machine.h"
#include "ui/simulated_machine.h"

namespace kelvra::ui::testing {
namespace {

using kelvra::testing::Eventually;
using Json = nlohmann::ordered_json;

// What the session sends to the page.
class RecordingPageEvents final : public shell::EventEmitter {
 public:
  std::vector<Json> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 protected:
  void Deliver(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back(Json{{"event", name}, {"data", Json::parse(payload.dump())}});
  }

 private:
  mutable std::mutex mu_;
  std::vector<Json> events_;
};

// A page transport of the test: it opens (or fails to), runs `serve` while the page is served, and
// records what it was given and told.
class FakeTransport final : public PageTransport {
 public:
  std::optional<base::Error> openError;
  std::optional<base::Error> runError;
  bool reportable = true;  // what ReportFailure answers
  std::function<void(shell::Dispatcher& bridge)> serve;

  std::shared_ptr<RecordingPageEvents> events = std::make_shared<RecordingPageEvents>();
  std::string title;
  bool ran = false;
  std::vector<std::string> reported;

  base::Result<OpenedPage> Open(const std::shared_ptr<shell::Dispatcher>& bridge, const std::string& pageTitle) override {
    if (openError) return base::Fail(*openError);
    bridge_ = bridge;
    title = pageTitle;
    return OpenedPage{.events = events, .window = nullptr};
  }
  base::Status Run() override {
    ran = true;
    if (serve) serve(*bridge_);
    bridge_->Stop();
    if (runError) return base::Fail(*runError);
    return {};
  }
  bool ReportFailure(const base::Error& err) override {
    reported.push_back(err.message());
    return reportable;
  }

 private:
  std::shared_ptr<shell::Dispatcher> bridge_;
};

// The reply of one page call through the bridge.
Json CallPage(shell::Dispatcher& bridge, const std::string& method) {
  std::promise<Json> reply;
  bridge.Call(method, Json::array(), [&reply](nlohmann::ordered_json r) { reply.set_value(Json::parse(r.dump())); });
  return reply.get_future().get();
}

class InstallerSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterPageEvents(); }

  void SetUp() override {
    host_.ui_languages = std::vector<std::string>{"de-DE"};
    host_.user_locale = std::string("de-DE");
  }

  // A session on the test's host and registry, its service made of `parts` (the settings and tracker
  // the session hands over are put in).
  std::unique_ptr<InstallerSession> NewSession(SessionOptions options, std::function<ServiceParts()> parts) {
    return std::make_unique<InstallerSession>(
        SessionMachine{.host = &host_,
         .registry = registry_.get(),
         .serviceParts =
             [parts = std::move(parts)](HostSettings settings, tracking::Tracker tracker) {
               ServiceParts made = parts();
               made.host = std::move(settings);
               made.tracker = std::move(tracker);
               return made;
             }},
        std::move(options));
  }
  kelvra::testing::FakeHost host_;
  kelvra::testing::TempDir tmp_{"kelvra-session"};
  std::unique_ptr<platform::Registry> registry_ = platform::NewFileRegistry((tmp_.path() / "registry.json").string());
  IdleMachine idle_;
  kelvra::testing::CapturedLog log_;
};

TEST_F(InstallerSessionTest, ServesThePageWithTheServiceBoundAndTitledInTheSettledLocale) {
  auto session = NewSession({.telemetry = false, .automaticInstall = false}, [this] { return idle_.Parts("prod"); });
  EXPECT_EQ(session->Settings().uiLocale, "de-DE");

  FakeTransport transport;
  Json locale;
  transport.serve = [&locale](shell::Dispatcher& bridge) { locale = CallPage(bridge, "GetUILocale"); };
  EXPECT_EQ(session->Run(transport), 0);
  EXPECT_TRUE(transport.ran);
  EXPECT_EQ(locale, Json({{"result", "de-DE"}}));
  EXPECT_EQ(transport.title, windowTitle("de-DE", "prod"));
  EXPECT_TRUE(transport.reported.empty());
  EXPECT_EQ(session->Exit(0), 0) << "nothing runs any more";
}

TEST_F(InstallerSessionTest, AutomaticInstallStartsOnlyWhenAskedAndEachUpdateIsLoggedAndEmitted) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    SimulatedMachine machine;
    ASSERT_TRUE(machine.ok());
    // The default app is not in the manifest: the install is announced, then taken back.
    machine.SetManifest({{"type", "supported"}, {"apps", Json::array()}});
    auto session = NewSession({.telemetry = false, .automaticInstall = asked}, [&machine] { return machine.Parts(true); });
      FakeTransport transport;
    ASSERT_EQ(session->Run(transport), 0);
    ASSERT_TRUE(Eventually([&] { return session->RunningWork() == 0; }));

    const auto events = transport.events->Events();
    EXPECT_EQ(machine.ManifestRequests(), asked ? 1 : 0);
    ASSERT_EQ(events.size(), asked ? 2u : 0u) << Json(events).dump(1);
    for (const auto& e : events) {
      EXPECT_EQ(e["event"], kAppInstallUpdateEvent);
      EXPECT_EQ(e["data"]["appName"], "Kelvra");
      // One debug record per update, with the event as the page got it.
      EXPECT_TRUE(log_.Contains(std::string(kAppInstallUpdateEvent) + " " + e["data"].dump())) << e.dump();
    }
    if (asked) {
      EXPECT_EQ(events[0]["data"]["installationStatus"]["installationStatus"], "InProgress");
      EXPECT_EQ(events[1]["data"]["installationStatus"]["installationStatus"], "");
    }
  }
}

TEST_F(InstallerSessionTest, AnotherServiceHostTakesTheEnvironmentsRequests) {
  SimulatedMachine machine;
  ASSERT_TRUE(machine.ok());
  machine.SetManifest({{"type", "supported"}, {"apps", Json::array()}});
  for (const std::string environment : {"prod", "nosuch"}) {
    SCOPED_TRACE(environment);
    // The table's own entry, whose host is not the simulated machine's.
    auto session = NewSession({.telemetry = false, .automaticInstall = true, .serviceHost = machine.env()->BaseApiUrl},
                              [&machine, environment] {
                                ServiceParts parts = machine.Parts(true);
                                parts.environment = environment;
                                parts.envEntry = nullptr;
                                return parts;
                              });
    FakeTransport transport;
    const int code = session->Run(transport);
    ASSERT_TRUE(Eventually([&] { return session->RunningWork() == 0; }));
    if (environment == "prod") {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(machine.ManifestRequests(), 1) << "the automatic install asked the simulated machine";
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_FALSE(transport.ran);
      EXPECT_EQ(transport.reported, std::vector<std::string>{"the environment has no entry to point at another service host"});
    }
  }
}

TEST_F(InstallerSessionTest, EmitterLogsTheUpdateWithoutTheUsersFoldersAndSendsItUnchanged) {
  const std::string folder = "C:\\Users\\Jorinde\\AppData\\Local";
  host_.local_app_data = folder;
  tracking::ConfigureRedaction(host_);
  auto events = std::make_shared<RecordingPageEvents>();
  const auto emit = LoggedStatusEmitter(events);

  const std::string error = "cannot write " + folder + "\\kelvra-apps-installers\\setup.exe";
  emit(AppInstallationStatusUpdateEvent{
      .appName = "Kelvra",
      .installationStatus = checklist::AppInstallationStatus{.statusMessageParams = {{"error", error}},
                                                              .installationStatus = "Error"}});
  tracking::ConfigureRedaction(kelvra::testing::FakeHost());

  ASSERT_EQ(events->Events().size(), 1u);
  EXPECT_EQ(events->Events()[0]["data"]["installationStatus"]["statusMessageParams"]["error"], error)
      << "the page is on this machine: it gets the text as it is";
  const std::string record = log_.RecordWith(std::string(kAppInstallUpdateEvent) + " {");
  EXPECT_EQ(record.find("Jorinde"), std::string::npos) << record;
  const auto logged = Json::parse(record.substr(record.find('{')), nullptr, false);
  ASSERT_FALSE(logged.is_discarded()) << record;
  EXPECT_EQ(logged["installationStatus"]["statusMessageParams"]["error"],
            "cannot write <LOCALAPPDATA>\\kelvra-apps-installers\\setup.exe");
}

// Telemetry queued during the run, delivered to a loopback event service as the run ends, or not.
class SessionTelemetryTest : public InstallerSessionTest {
 protected:
  void SetUp() override {
    InstallerSessionTest::SetUp();
    ASSERT_TRUE(pki_.ok()) << pki_.error();
    events_.server().Post("/api/v3/etClient", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body);
      std::lock_guard g(mu_);
      for (const auto& e : body.at("events"))
        received_.push_back(e["event_properties"].value("stage", "") + " " + e["event_properties"].value("status", ""));
      res.set_content(Json{{"code", 200}, {"events_ingested", body["events"].size()}}.dump(), "application/json");
    });
    ASSERT_TRUE(events_.Start());
  }
  std::vector<std::string> Received() {
    std::lock_guard g(mu_);
    return received_;
  }
  std::string ServiceHost() const { return "127.0.0.1:" + std::to_string(events_.port()); }

  kelvra::testing::TestPki pki_;
  kelvra::testing::ScopedEnv caVar_{"CURL_CA_BUNDLE", pki_.ca_cert().c_str()};
  kelvra::testing::ScopedEnv sslVar_{"SSL_CERT_FILE", pki_.ca_cert().c_str()};
  kelvra::testing::LoopbackServer events_{pki_.server_cert(), pki_.server_key()};
  std::mutex mu_;
  std::vector<std::string> received_;
};

TEST_F(SessionTelemetryTest, ClosingDeliversQueuedTelemetryUnlessTheRunBrokeAfterItsPageWasShown) {
  const base::Error noDisplay = base::New("no display to open");
  struct Case {
    const char* what;
    bool openFails, runFails, reportable;
    int code;
    bool delivered;
  } cases[] = {
      {"the page is served and the run ends", false, false, true, 0, true},
      {"the page cannot be served", true, false, true, 1, true},
      {"the run fails before its page is shown", false, true, true, 1, true},
      {"the run breaks after its page was shown", false, true, false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard g(mu_);
      received_.clear();
    }
    auto session = NewSession({.telemetry = true, .automaticInstall = true, .serviceHost = ServiceHost()},
                              [this] { return idle_.Parts("prod"); });
      const auto attempt = session->Tracker().Start(tracking::StageStartup);
    session->Tracker().Finish(attempt, tracking::StatusSucceeded);

    FakeTransport transport;
    if (c.openFails) transport.openError = noDisplay;
    if (c.runFails) transport.runError = noDisplay;
    transport.reportable = c.reportable;
    std::vector<std::string> receivedWhileServed;
    transport.serve = [&](shell::Dispatcher&) { receivedWhileServed = Received(); };

    EXPECT_EQ(session->Run(transport), c.code);
    EXPECT_EQ(transport.ran, !c.openFails);
    EXPECT_TRUE(receivedWhileServed.empty()) << "queued, not sent, while the page is served";
    const std::vector<std::string> wantReported =
        c.openFails || c.runFails ? std::vector<std::string>{"no display to open"} : std::vector<std::string>{};
    EXPECT_EQ(transport.reported, wantReported);
    EXPECT_EQ(log_.Contains("no display to open"), !c.reportable) << "a broken run is written to the debug log";
    if (c.openFails) {
      EXPECT_EQ(session->RunningWork(), 0u) << "no automatic install without a page";
    }
    ASSERT_TRUE(Eventually([&] { return session->RunningWork() == 0; }));
    session.reset();  // without a closing delivery, nothing is sent afterwards either
    const std::vector<std::string> wantDelivered =
        c.delivered ? std::vector<std::string>{"startup started", "startup succeeded"} : std::vector<std::string>{};
    EXPECT_EQ(Received(), wantDelivered);
  }
}

}  // namespace
}  // namespace kelvra::ui::testing

// App operations on the simulated machine: MSIX packages through the PowerShell emulator, setup
// programs (shell scripts run by a real child process) downloaded from the loopback service, pauses,
// restarts and failures, seen through the row's record, the page's events and the lifecycle events.
#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

#include "ui/simulated_machine.h"

namespace kelvra::ui::testing {
namespace {

using Json = nlohmann::json;
// The bound for every full wait on the service's background tasks: in Run, in TearDown and after
// each case.
constexpr auto kTaskLimit = std::chrono::seconds(30);

// Each entry is turned back into the manifest's JSON keys, so Publish can rebuild the whole list
// from entries_.
Json EntryJson(const channels::DesktopInstallerApp& e) {
  return {{"platform", e.Platform},         {"appVersion", e.AppVersion},     {"launchUrl", e.LaunchUrl},
          {"appId", e.AppId},               {"appName", e.AppName},           {"architecture", e.Architecture},
          {"exeDownloadUrl", e.ExeDownloadUrl}, {"exeSize", e.ExeSize},       {"exeSha512", e.ExeSha512},
          {"msixDownloadUrl", e.MsixDownloadUrl}, {"msixSize", e.MsixSize}, {"msixSha512", e.MsixSha512}};
}

// One page event in short: "<key after the status prefix> <state> installed=<0|1> open=<0|1>".
std::string Summary(const nlohmann::ordered_json& event) {
  // For example, key "desktopWindowsInstaller.status.installed" with status "Success", isInstalled
  // true and canOpen false gives "installed Success installed=1 open=0". An empty key gives an
  // empty prefix, hence summaries such as " Success installed=1 open=1".
  const auto& s = event["installationStatus"];
  std::string key = s["statusMessageKey"].get<std::string>();
  if (const auto dot = key.rfind('.'); dot != std::string::npos) key = key.substr(dot + 1);
  return key + " " + s["installationStatus"].get<std::string>() + " installed=" +
         std::to_string(s["isInstalled"].get<bool>()) + " open=" + std::to_string(s["canOpen"].get<bool>());
}

// Each test gets a simulated machine and a service built from its parts, with page events sent to
// the machine's recorder. Multi-case tests replace the telemetry recorder and call SetUp again, so
// each case gets a fresh service while entries_ keeps growing.
class PipelineTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(machine.ok());
    auto parts = machine.Parts();
    service = std::make_shared<AppInstallService>(std::move(parts));
    service->SetEmitter(machine.statusEvents.Emitter());
  }
  // The fixture waits for the service's background tasks, such as the launch after an install, to
  // finish before the fixture is destroyed.
  void TearDown() override {
    if (service) {
      EXPECT_TRUE(service->WaitForTasks(kTaskLimit));
    }
  }

  channels::DesktopInstallerApp Entry(const std::string& name) {
    channels::DesktopInstallerApp e;
    e.Platform = "win32";
    e.AppVersion = "2.3.5";
    e.LaunchUrl = "kelvra-" + std::to_string(entries_.size()) + "://open?from='installer'";
    e.AppId = "app-" + name;
    e.AppName = name;
    e.Architecture = "x64";
    return e;
  }
  // An app offered as an MSIX package that the emulator installs.
  channels::DesktopInstallerApp MsixApp(const std::string& name) {
    auto e = Entry(name);
    // The package identity and file name carry the same number, so several MSIX apps in one test
    // don't collide. The size and digest come from the same document, so the download checks pass.
    const std::string doc = PackageDocument("Kelvra.App" + std::to_string(entries_.size()), "2.3.5.0", name);
    e.MsixDownloadUrl = machine.ServeFile("package-" + std::to_string(entries_.size()) + ".msix", doc);
    e.MsixSize = static_cast<std::int64_t>(doc.size());
    e.MsixSha512 = Sha512Base64(doc);
    return Publish(e);
  }
  // An app offered as a setup program: a shell script that records its arguments, then `tail`. The
  // saved file is executable by its owner, so it runs as it is.
  channels::DesktopInstallerApp SetupApp(const std::string& name, const std::string& tail = "exit 0") {
    auto e = Entry(name);
    // The script writes its arguments to ArgsFile, where tests read them back; `tail` sets the
    // outcome, e.g. "exit 3" for a failing setup program.
    const std::string script = "#!/bin/sh\necho \"$@\" > '" + ArgsFile() + "'\n" + tail + "\n";
    e.ExeDownloadUrl = machine.ServeFile("setup-" + std::to_string(entries_.size()) + ".exe", script);
    e.ExeSize = static_cast<std::int64_t>(script.size());
    e.ExeSha512 = Sha512Base64(script);
    return Publish(e);
  }
  // The manifest lists the app, so that the launch after an install finds its launch URL.
  channels::DesktopInstallerApp Publish(channels::DesktopInstallerApp e) {
    // The whole manifest is rewritten from every entry so far, so earlier apps stay listed.
    // Publishing a changed copy of an entry adds a second entry with the same name instead of
    // replacing the first.
    entries_.push_back(e);
    Json apps = Json::array();
    for (const auto& entry : entries_) apps.push_back(EntryJson(entry));
    machine.SetManifest({{"type", "supported"}, {"apps", apps}});
    return e;
  }
  // The row's status record is shared, and the service writes into this same record, so tests read
  // the outcome from the row after the run. It starts as an upgradable row for the manifest's
  // version, with percentage -1.
  static AvailableApp Row(const channels::DesktopInstallerApp& e) {
    AvailableApp row;
    row.appName = e.AppName;
    row.metadata = e;
    row.appInstallationStatus = std::make_shared<StatusRecord>(
        AppInstallationStatus{.nextVersion = e.AppVersion, .canUpgrade = true, .installationPercentage = -1});
    return row;
  }
  // Run starts the operation, then blocks until all tasks, including the launch, have finished or
  // kTaskLimit passes.
  void Run(const AvailableApp& row, const std::string& initiator = "single_app") {
    service->InstallOrUpgradeApp(row, initiator);
    ASSERT_TRUE(service->WaitForTasks(kTaskLimit));
  }

  // Waits (bounded) until the page has been sent a status with this message key (after the prefix).
  bool WaitForMessage(const std::string& key) const {
    // The check rescans every event recorded so far every 5 ms for up to 20 s, comparing against
    // the key under the "desktopWindowsInstaller.status." prefix.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& e : machine.statusEvents.Events())
        if (e["installationStatus"]["statusMessageKey"] == "desktopWindowsInstaller.status." + key) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string ArgsFile() const { return (machine.root() / "setup-args.txt").string(); }
  std::vector<std::string> SavedFiles() const {
    std::vector<std::string> names;
    // The tests expect this folder to be empty after a run, whether the setup program succeeded or
    // failed.
    for (const auto& f : fs::directory_iterator(machine.downloadFolder())) names.push_back(f.path().filename());
    return names;
  }
  // The lifecycle events of app operations, in order: without the list's own records (the launch
  // after an install loads the list when the page has not).
  std::vector<Json> OperationEvents() const {
    std::vector<Json> out;
    for (const auto& [type, props] : machine.telemetry->Events())
      if (props.value("stage", "") != "manifest" && props.value("status", "") != "skipped") out.push_back(props);
    return out;
  }
  // Their "stage status" pairs.
  std::vector<std::string> Stages() const {
    std::vector<std::string> out;
    for (const auto& props : OperationEvents())
      out.push_back(props["stage"].get<std::string>() + " " + props["status"].get<std::string>());
    return out;
  }
  // The lifecycle events of one stage, in order.
  std::vector<Json> StageEvents(const std::string& stage) const {
    std::vector<Json> out;
    for (const auto& props : OperationEvents())
      if (props["stage"] == stage) out.push_back(props);
    return out;
  }
  std::vector<std::string> Summaries() const {
    std::vector<std::string> out;
    for (const auto& e : machine.statusEvents.Events()) out.push_back(Summary(e));
    return out;
  }

  // The machine is declared before the service, so the service is destroyed first.
  SimulatedMachine machine;
  std::shared_ptr<AppInstallService> service;

 private:
  // Its size numbers each new entry's launch scheme, package and file names.
  std::vector<channels::DesktopInstallerApp> entries_;
};

// The full stage sequence of a successful install followed by its launch.
const std::vector<std::string> kInstalledAndOpened = {"installation started", "installation succeeded",
                                                      "open started", "open succeeded"};

TEST_F(PipelineTest, InstallsAnMSIXPackageOpensItAndReportsInOrder) {
  const auto app = MsixApp("Kelvra");
  const auto row = Row(app);
  Run(row);

  // No download or verification stage for a package the system fetches itself.
  EXPECT_EQ(Stages(), kInstalledAndOpened);
  // Only the first installation event is checked for how the install ran, what operation it was
  // and who started it.
  auto installation = StageEvents("installation");
  EXPECT_EQ(installation.at(0)["installation_method"], "automatic");
  EXPECT_EQ(installation.at(0)["operation"], "install");
  EXPECT_EQ(installation.at(0)["initiator"], "single_app");
  std::set<std::string> ids;
  // Installation and open stages both carry one operation id.
  for (const auto& props : OperationEvents()) ids.insert(props["app_operation_id"]);
  EXPECT_EQ(ids.size(), 1u);

  auto parts = machine.Parts();
  EXPECT_TRUE(parts.machine.installedApps->IsAppInstalledByName("Kelvra").installed);
  EXPECT_EQ(machine.StartedUris(), std::vector<std::string>{app.LaunchUrl});

  const auto s = row.appInstallationStatus->Get();
  // The whole record is compared through its JSON form, so every field, including the cleared
  // nextVersion and canUpgrade, must match.
  EXPECT_EQ(Json(nlohmann::ordered_json(s)),
            Json(nlohmann::ordered_json(AppInstallationStatus{.isInstalled = true, .currentVersion = "2.3.5",
                                                              .canOpen = true, .installationStatus = "Success",
                                                              .installationPercentage = -1})));
  // The service's live status is the row's own record, not a copy.
  EXPECT_EQ(service->liveStatus("Kelvra"), row.appInstallationStatus);

  const auto events = Summaries();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front(), "  installed=0 open=0");  // Start: the pending row
  // The last five summaries trace the ending: installed, then marked installed, then launching,
  // then openable, then the final status with an empty key. The one before them is the in-progress
  // install.
  const std::vector<std::string> tail(events.end() - 5, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"installed Success installed=0 open=0",
                                            "installed Success installed=1 open=0",
                                            "runningInstalledApp Success installed=1 open=0",
                                            "runningInstalledApp Success installed=1 open=1",
                                            " Success installed=1 open=1"}));
  EXPECT_EQ(*(events.end() - 6), "installed InProgress installed=0 open=0");
}

TEST_F(PipelineTest, InstallsASetupProgramSilentlyAndDeletesIt) {
  const auto app = SetupApp("Kelvra Notes");
  const auto row = Row(app);
  Run(row);

  // A setup program is downloaded and verified before the installation stage; an MSIX package has
  // neither stage.
  std::vector<std::string> expected = {"download started", "download succeeded", "verification started",
                                       "verification succeeded"};
  expected.insert(expected.end(), kInstalledAndOpened.begin(), kInstalledAndOpened.end());
  EXPECT_EQ(Stages(), expected);
  auto download = StageEvents("download");
  EXPECT_EQ(download.at(0)["expected_bytes"], app.ExeSize);
  EXPECT_EQ(download.at(1)["expected_bytes"], app.ExeSize);
  EXPECT_EQ(download.at(1)["actual_bytes"], app.ExeSize);
  // A missing actual_bytes reads as 0 and would fail the comparison.
  EXPECT_EQ(StageEvents("verification").at(1).value("actual_bytes", 0), app.ExeSize);

  std::ifstream args(ArgsFile());
  std::string line;
  std::getline(args, line);
  // The setup program was run with the single argument "/s".
  EXPECT_EQ(line, "/s");
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
  EXPECT_EQ(row.appInstallationStatus->Get().installationStatus, "Success");
}

TEST_F(PipelineTest, AFailedSetupProgramEndsTheOperationWithAnErrorRow) {
  struct Case {
    std::string name;
    std::function<channels::DesktopInstallerApp(PipelineTest&)> app;
    std::vector<std::string> stages;
    Json failure;  // members of the last lifecycle event
  };
  const std::vector<std::string> downloaded = {"download started", "download succeeded", "verification started",
                                               "verification succeeded", "installation started"};
  // The helper takes the list by value, so each case gets its own copy with the last stage
  // appended.
  auto with = [](std::vector<std::string> v, const std::string& last) {
    v.push_back(last);
    return v;
  };
  const Case cases[] = {
      {"the setup program exits non-zero", [](PipelineTest& t) { return t.SetupApp("Kelvra", "exit 3"); },
       with(downloaded, "installation failed"), Json::object()},
      {"the download's digest differs",
       [](PipelineTest& t) {
         auto e = t.SetupApp("Kelvra");
         // The changed digest is published as a second entry with the same name, and verification
         // fails before any installation stage.
         e.ExeSha512 = Sha512Base64("something else");
         return t.Publish(e);
       },
       {"download started", "download succeeded", "verification started", "verification failed"},
       {{"failure_reason", "hash_mismatch"}}},
      {"the manifest names no setup program",
       [](PipelineTest& t) {
         auto e = t.SetupApp("Kelvra");
         // With the download URL cleared, the expected stages still show a successful download and
         // verification, followed by an installation failing with "app_bundle_missing".
         e.ExeDownloadUrl.clear();
         return t.Publish(e);
       },
       with(downloaded, "installation failed"),
       {{"failure_reason", "app_bundle_missing"},
        {"error_domain", "desktop_installer"},
        {"error_code", "missing_installer_path"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder and service per case means Stages only sees this case's events; page events
    // from earlier cases stay recorded.
    machine.telemetry = std::make_shared<tracking::RecordingEmitter>();
    SetUp();
    const auto app = c.app(*this);
    const auto row = Row(app);
    Run(row);

    EXPECT_EQ(Stages(), c.stages);
    Json last = OperationEvents().back();
    // Only the members listed in the case are checked, so an empty failure object checks none.
    for (const auto& [key, value] : c.failure.items()) EXPECT_EQ(last[key], value) << key;
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
    const auto s = row.appInstallationStatus->Get();
    EXPECT_EQ(s.installationStatus, "Error");
    EXPECT_FALSE(s.isInstalled);
    EXPECT_EQ(s.statusMessageKey, "");
    EXPECT_TRUE(machine.StartedUris().empty());
  }
}

// The saved setup program is named after the app, a name that comes from the manifest: no name
// makes the download write anywhere but into the cache folder, and none gets run.
TEST_F(PipelineTest, AppNamesWithPathTricksNeverWriteOutsideTheCacheFolder) {
  // The mark carries the machine root's name, so a match can only come from this run.
  const std::string mark = "escaped-" + machine.root().filename().string();
  const std::string outside = (machine.root().parent_path() / mark).string();
  // The names cover parent climbs with either separator, an absolute path, a drive prefix, a
  // trailing newline, a ":stream" suffix and a reserved device name. Each must end as an Error row
  // with nothing installed.
  const std::vector<std::string> names = {
      "../" + mark, "../../" + mark, "..\\" + mark, "sub/../../" + mark, outside,
      "C:" + mark,  mark + "\n",     mark + ":stream", "CON"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto row = Row(SetupApp(name));
    Run(row);
    EXPECT_EQ(row.appInstallationStatus->Get().installationStatus, "Error");
    EXPECT_FALSE(row.appInstallationStatus->Get().isInstalled);
  }
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(ArgsFile()));  // no setup program ran
  std::vector<std::string> escaped;
  // The root and its parent are searched one level deep, and the root again recursively, for any
  // name containing the mark.
  for (const auto& dir : {machine.root(), machine.root().parent_path()})
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().find(mark) != std::string::npos) escaped.push_back(entry.path());
  for (const auto& entry : fs::recursive_directory_iterator(machine.root()))
    if (entry.path().filename().string().find(mark) != std::string::npos) escaped.push_back(entry.path());
  EXPECT_EQ(escaped, std::vector<std::string>{});
  // No name may get as far as a successful download.
  for (const auto& props : StageEvents("download")) EXPECT_NE(props["status"], "succeeded") << props.dump();
}

// Even when the setup program fails, the installation event reports the saved file's size and
// digest, which equal the manifest's, and the file is still removed.
TEST_F(PipelineTest, AFailedSetupProgramRecordsTheSavedFilesSizeAndDigest) {
  const auto app = SetupApp("Kelvra", "exit 3");
  Run(Row(app));
  Json failed = StageEvents("installation").back();
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["expected_bytes"], app.ExeSize);
  EXPECT_EQ(failed["actual_bytes"], app.ExeSize);
  EXPECT_EQ(failed["actual_sha512"], app.ExeSha512);
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
}

TEST_F(PipelineTest, RetriesWaitOnTheServiceClock) {
  struct Case {
    std::string name;
    Json faults;
    std::string retryAfter;
  };
  // The message after which the only wait on the clock is the retry's.
  const Case cases[] = {
      {"the package installation", {{"add", {{"fail_times", 1}}}}, "installRetrying"},
      {"the launch", {{"start", {{"fail_times", 1}}}}, "runningInstalledApp"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    machine.telemetry = std::make_shared<tracking::RecordingEmitter>();
    SetUp();
    const auto row = Row(MsixApp("Kelvra" + std::to_string(i)));
    (void)service->GetAvailableApps();  // the page's list, loaded before the click
    // Faults are set only after the list has loaded, so they affect the operation alone.
    machine.SetFaults(cases[i].faults);
    service->InstallOrUpgradeApp(row, "single_app");
    // Advancing the clock only after this message ensures that the wait being released is the
    // retry's.
    ASSERT_TRUE(WaitForMessage(cases[i].retryAfter));
    // Each wait on the clock is let go after 2 s, however many other timers run beside it.
    for (int rounds = 0; rounds < 100 && !service->WaitForTasks(std::chrono::milliseconds(50)); ++rounds)
      if (machine.clock->Waiters() > 0) machine.clock->Advance(std::chrono::seconds(2));
    ASSERT_TRUE(service->WaitForTasks(kTaskLimit));
    // One failed attempt followed by a successful retry records the same stages as a clean run:
    // the failed try adds no stage of its own.
    EXPECT_EQ(Stages(), kInstalledAndOpened);
  }
}

TEST_F(PipelineTest, ASecondStartReplacesTheRunningOperation) {
  // The first try fails once and then sits in its retry wait, and the clock is never advanced, so
  // it is still waiting when the second start arrives.
  machine.SetFaults({{"add", {{"fail_times", 1}}}});
  const auto row = Row(MsixApp("Kelvra"));
  service->InstallOrUpgradeApp(row, "single_app");
  ASSERT_TRUE(WaitForMessage("installRetrying"));  // the first waits to retry
  service->InstallOrUpgradeApp(row, "all_apps");
  ASSERT_TRUE(service->WaitForTasks(kTaskLimit));

  // Events are grouped by initiator, which works because the two operations were started with
  // different initiators.
  std::map<std::string, std::vector<std::string>> byOperation;
  for (const auto& props : OperationEvents())
    byOperation[props["initiator"]].push_back(props["stage"].get<std::string>() + " " +
                                              props["status"].get<std::string>());
  EXPECT_EQ(byOperation["single_app"], (std::vector<std::string>{"installation started", "installation cancelled"}));
  EXPECT_EQ(byOperation["all_apps"], kInstalledAndOpened);
  // Only the second operation's end reached the row.
  const auto events = Summaries();
  // Exactly one final row status, Paused or Success, was sent, so the replaced operation posted no
  // ending of its own.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with(" Paused") || e.starts_with(" Success"); }),
            1)
      << ::testing::PrintToString(events);
  EXPECT_EQ(events.back(), " Success installed=1 open=1");
}

TEST_F(PipelineTest, PauseThenResumeStartsANewOperationFromTheFirstByte) {
  // The first transfer stops half-way until the test lets it go; later ones are served whole.
  const std::string body = "#!/bin/sh\necho \"$@\" > '" + ArgsFile() + "'\n" + std::string(64 * 1024, '#') + "\n";
  std::mutex mu;
  std::condition_variable cv;
  bool halfSent = false, release = false;
  std::vector<std::int64_t> servedPerRequest;
  // The server stops before the data its handler reads goes.
  struct StopServerFirst {
    kelvra::testing::LoopbackServer& server;
    ~StopServerFirst() { server.Stop(); }
  } const stopFirst{machine.server()};
  // Each request gets the next index. No Range header is allowed, so every request asks for the
  // file from its first byte.
  machine.server().server().Get("/held/setup.exe", [&](const httplib::Request& req, httplib::Response& res) {
    std::size_t index;
    {
      std::lock_guard lk(mu);
      EXPECT_FALSE(req.has_header("Range"));
      index = servedPerRequest.size();
      servedPerRequest.push_back(0);
    }
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&, index](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::unique_lock lk(mu);
                               // The first request stops at half the body: it signals the test,
                               // waits up to 20 s for release and then returns false to end the
                               // transfer.
                               if (index == 0 && offset >= body.size() / 2) {
                                 halfSent = true;
                                 cv.notify_all();
                                 cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
                                 return false;
                               }
                               // Each chunk is capped at the request's limit, e.g. a first chunk
                               // from offset 0 larger than B/2 is cut to B/2 for a body of B
                               // bytes. The second request may send up to the whole body.
                               const std::size_t n = std::min<std::size_t>(
                                   length, index == 0 ? body.size() / 2 - offset : body.size() - offset);
                               servedPerRequest[index] += static_cast<std::int64_t>(n);
                               lk.unlock();
                               return sink.write(body.data() + offset, n);
                             });
  });
  auto app = Entry("Kelvra");
  app.ExeDownloadUrl = machine.server().Url("/held/setup.exe");
  app.ExeSize = static_cast<std::int64_t>(body.size());
  app.ExeSha512 = Sha512Base64(body);
  const auto row = Row(Publish(app));

  service->InstallOrUpgradeApp(row, "single_app");
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return halfSent; }));
  }
  // The pause arrives while the first transfer is held half-way.
  service->PauseInstallation("Kelvra");
  // The paused operation must end while the server is still holding the transfer. Release comes
  // before the assert, so the handler is freed even if the pause timed out.
  const bool paused = service->WaitForTasks(kTaskLimit);
  {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(paused);
  EXPECT_EQ(Stages(), (std::vector<std::string>{"download started", "download cancelled"}));
  EXPECT_EQ(row.appInstallationStatus->Get().installationStatus, "Paused");

  // Resuming is just a new start on the same row.
  service->InstallOrUpgradeApp(row, "single_app");  // the page's resume
  ASSERT_TRUE(service->WaitForTasks(kTaskLimit));
  EXPECT_EQ(row.appInstallationStatus->Get().installationStatus, "Success");
  auto download = StageEvents("download");
  ASSERT_EQ(download.size(), 4u) << ::testing::PrintToString(Stages());
  // The resume has its own operation id, making four download events: started and cancelled, then
  // started and succeeded.
  EXPECT_NE(download[0]["app_operation_id"], download[2]["app_operation_id"]);
  EXPECT_EQ(download[3]["status"], "succeeded");
  std::lock_guard lk(mu);
  // The first request served half the body and the second the whole body, so nothing was resumed
  // from an offset.
  EXPECT_EQ(servedPerRequest, (std::vector<std::int64_t>{app.ExeSize / 2, app.ExeSize}));
}

TEST_F(PipelineTest, AnUnknownInitiatorIsRecordedAsSingleApp) {
  // The unknown initiator "toolbar" must be recorded as "single_app" on every operation event.
  Run(Row(MsixApp("Kelvra")), "toolbar");
  for (const auto& props : OperationEvents()) EXPECT_EQ(props["initiator"], "single_app");
}

TEST_F(PipelineTest, StartingByNameDoesNothingBeforeTheListHasLoaded) {
  // The app is published, but the service never loaded the list, so starting by name finds nothing
  // to run.
  MsixApp("Kelvra");
  service->InstallOrUpgradeAppByName("Kelvra", "single_app");
  EXPECT_EQ(service->RunningTasks(), 0u);
  EXPECT_TRUE(machine.statusEvents.Events().empty());
  EXPECT_TRUE(machine.telemetry->Events().empty());
  EXPECT_EQ(service->liveStatus("Kelvra"), nullptr);
}

// A part of the machine that keeps failing ends the operation with an error row: nothing is
// installed, opened or left in the cache folder.
TEST_F(PipelineTest, AMachinePartThatKeepsFailingEndsTheOperationWithAnErrorRow) {
  struct Case {
    std::string name;
    bool msix;
    std::vector<std::string> stages;
  };
  const Case cases[] = {
      {"PowerShell refuses the package every time", true, {"installation started", "installation failed"}},
      {"the download cache folder cannot be made", false, {"download started", "download failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.telemetry = std::make_shared<tracking::RecordingEmitter>();
    auto parts = machine.Parts();
    // Only the setup case uses this path.
    const fs::path blocked = machine.root() / "blocked";
    if (c.msix) {
      machine.SetFaults({{"add", {{"refuse", {"Kelvra"}}}}});
    } else {
      // A plain file named "blocked" makes any folder beneath it impossible to create.
      std::ofstream(blocked) << "a file where the folder should be";
      // Only the service's copy of the parts points at the blocked folder; SavedFiles still lists
      // the machine's own download folder.
      parts.machine.downloadFolder = (blocked / "kelvra-apps-installers").string();
    }
    // The service is built here rather than by SetUp because its parts were changed.
    service = std::make_shared<AppInstallService>(std::move(parts));
    service->SetEmitter(machine.statusEvents.Emitter());
    const auto row = Row(c.msix ? MsixApp("Kelvra") : SetupApp("Kelvra"));
    service->InstallOrUpgradeApp(row, "single_app");
    // Retry waits run on the service's clock: each is let go after 2 s.
    for (int rounds = 0; rounds < 400 && !service->WaitForTasks(std::chrono::milliseconds(50)); ++rounds)
      if (machine.clock->Waiters() > 0) machine.clock->Advance(std::chrono::seconds(2));
    ASSERT_TRUE(service->WaitForTasks(kTaskLimit));

    EXPECT_EQ(Stages(), c.stages);
    const auto s = row.appInstallationStatus->Get();
    EXPECT_EQ(s.installationStatus, "Error");
    EXPECT_FALSE(s.isInstalled);
    EXPECT_FALSE(machine.Parts().machine.installedApps->IsAppInstalledByName("Kelvra").installed);
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
    EXPECT_TRUE(machine.StartedUris().empty());
    // Faults are cleared so the next case starts without them.
    machine.SetFaults(Json::object());
  }
}

}  // namespace
}  // namespace kelvra::ui::testing

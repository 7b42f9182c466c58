// The automatic install of the default app ("Kelvra" in the production table) on a simulated machine:
// what is announced, how the manifest fetch is retried on the fake clock, and when the row is handed
// to an operation, cleared, or left to the user's own operation.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "installer_utils/package_install.h"
#include "support/captured_log.h"
#include "support/eventually.h"
#include "support/recording_step.h"
#include "ui/simulated_machine.h"

namespace kelvra::ui::testing {
namespace {

using kelvra::testing::Eventually;

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kLimit = 20s;
const std::string kApp = "Kelvra";


Json Status(bool installed, bool canUpgrade, const std::string& state, int percent, bool announced) {
  Json s = {{"isInstalled", installed},
            {"currentVersion", ""},
            {"nextVersion", announced ? "latest" : ""},
            {"canUpgrade", canUpgrade},
            {"canOpen", installed},
            {"statusMessageKey", announced ? "desktopWindowsInstaller.status.beginningInstall" : ""}};
  if (announced) s["statusMessageParams"] = {{"appName", kApp}};
  s["installationStatus"] = state;
  s["installationPercentage"] = percent;
  return s;
}
Json Announcement(bool installed, bool canUpgrade) { return Status(installed, canUpgrade, "InProgress", -1, true); }
Json Cleared(bool installed, bool canUpgrade) { return Status(installed, canUpgrade, "", -1, false); }

class StartupInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine.ok());
    const std::string package = PackageDocument("Kelvra.Desktop", "3.0.0.0", kApp);
    entry = {{"platform", "win32"},          {"architecture", "x64"},
             {"appVersion", "3.0.0"},        {"appId", "kelvra.id"},
             {"appName", kApp},              {"appByline", "Kelvra byline"},
             {"launchUrl", "kelvra://open"}, {"appIconURL", ""},
             {"msixDownloadUrl", machine.ServeFile("kelvra.msix", package)},
             {"msixSize", package.size()},   {"msixSha512", Sha512Base64(package)}};
  }
  void TearDown() override {
    if (service) {
      service->PauseInstallation(kApp);
      EXPECT_TRUE(service->WaitForTasks(kLimit));
    }
  }
  static Json Manifest(std::vector<Json> apps) { return {{"type", "supported"}, {"apps", std::move(apps)}}; }

  // Runs the automatic install on a thread of its own, as the program does.
  void Start(bool autoInstall = true) {
    service = machine.NewService(autoInstall);
    started = machine.clock->Now();
    result = std::async(std::launch::async, [s = service] { s->InstallDefaultAppAtStartup(); });
  }
  void Finish() {
    ASSERT_EQ(result.wait_for(kLimit), std::future_status::ready);
    ASSERT_TRUE(service->WaitForTasks(kLimit));
  }
  // Lets the retry wait after the n-th manifest request pass, in two steps so that a shorter wait
  // would show in the request times.
  void PassRetryWait(int n, std::chrono::seconds wait) {
    AwaitRetryWait(n);
    PassTime(wait);
  }
  // Returns once the automatic install waits after its n-th manifest request.
  void AwaitRetryWait(int n) {
    ASSERT_TRUE(Eventually([&] { return LinesWith("Manifest fetch for default app Kelvra failed (") >= n; })) << n;
    ASSERT_TRUE(machine.clock->BlockUntilWaiters(1)) << n;
  }
  void PassTime(std::chrono::seconds wait) {
    machine.clock->Advance(wait - 1ms);
    machine.clock->Advance(1ms);
  }
  std::vector<std::chrono::seconds> RequestTimes() {
    std::vector<std::chrono::seconds> out;
    for (auto t : machine.ManifestRequestTimes()) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(t - started));
    return out;
  }
  // The statuses sent to the page, from the `from`-th event on.
  std::vector<Json> Statuses(std::size_t from = 0) const {
    std::vector<Json> out;
    const auto events = machine.statusEvents.Events();
    for (std::size_t i = from; i < events.size(); ++i) {
      const auto& e = events[i];
      EXPECT_EQ(e["appName"], kApp);
      out.push_back(Json::parse(e["installationStatus"].dump()));
    }
    return out;
  }
  int LinesWith(std::string_view text) const {
    int n = 0;
    for (const auto& r : log.Records()) n += r.find(text) != std::string::npos;
    return n;
  }
  // The user's own install, holding in its package run until paused.
  void ExpectHandOver(bool legacy);
  void StartHangingUserInstall() {
    machine.SetFaults({{"add", {{"fail_times", 1}, {"stall", true}}}});
    ASSERT_EQ(service->GetAvailableApps().status, "supported");
    service->InstallOrUpgradeAppByName(kApp, "single_app");
  }

  SimulatedMachine machine;
  kelvra::testing::CapturedLog log;
  Json entry;
  std::shared_ptr<AppInstallService> service;
  base::Clock::TimePoint started;
  std::future<void> result;
};

TEST_F(StartupInstallTest, SwitchOffOrAnMSIXInstallationDoNothing) {
  for (bool switchOn : {false, true}) {
    SCOPED_TRACE(switchOn);
    if (switchOn) {
      // Any version of the package counts, even one older than the manifest's.
      kelvra::testing::RecordingStep step;
      auto parts = machine.Parts();
      const auto url = machine.ServeFile("old.msix", PackageDocument("Kelvra.Desktop", "1.0.0.0", kApp));
      ASSERT_TRUE(installer_utils::InstallMSIXFromURL(parts.context, url, kApp, step, parts.machine.powershell));
    }
    machine.SetManifest(Manifest({entry}));
    Start(switchOn);
    Finish();
    EXPECT_TRUE(Statuses().empty());
    EXPECT_EQ(machine.ManifestRequests(), 0);
    EXPECT_TRUE(log.Records().empty());
  }
}

// Installs with the app missing or installed by the old setup program; the announcement and the
// operation follow from that.
void StartupInstallTest::ExpectHandOver(bool legacy) {
  machine.SetManifest(Manifest({entry}));
  Start();
  Finish();
  const auto statuses = Statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], Announcement(legacy, legacy));
  // The operation's first report is the hand-over record: the announcement at 0 %.
  EXPECT_EQ(statuses[1], Status(legacy, legacy, "InProgress", 0, true));
  EXPECT_EQ(LinesWith("INFO startup_install.cpp"), 1);
  EXPECT_EQ(LinesWith("Need to install default app Kelvra"), 1);
  std::vector<std::string> operations;
  for (const auto& [type, props] : machine.telemetry->Events())
    if (props.value("stage", "") == "installation" && props.value("status", "") == "started") {
      operations.push_back(props.value("operation", ""));
      EXPECT_EQ(props.value("initiator", ""), "automatic");
    }
  EXPECT_EQ(operations, std::vector<std::string>{legacy ? "upgrade" : "install"});
}

TEST_F(StartupInstallTest, ALegacyInstallIsAnnouncedUpgradableAndUpgraded) {
  machine.AddLegacyInstall(platform::Hive::kCurrentUser, "KelvraSetup", "Kelvra 2.3.4", "2.3.4", "uninstall.exe /S");
  ExpectHandOver(true);
}

TEST_F(StartupInstallTest, AMissingAppIsAnnouncedNotInstalledAndInstalled) { ExpectHandOver(false); }

TEST_F(StartupInstallTest, ThreeFailedFetchesAt0s5s20sClearTheRowOfferingTheInstall) {
  machine.SetManifest(Manifest({entry}), 503);
  Start();
  PassRetryWait(1, 5s);
  PassRetryWait(2, 15s);
  Finish();
  EXPECT_EQ(RequestTimes(), (std::vector<std::chrono::seconds>{0s, 5s, 20s}));
  EXPECT_EQ(Statuses(), (std::vector<Json>{Announcement(false, false), Cleared(false, true)}));
  EXPECT_EQ(LinesWith("INFO startup_install.cpp"), 2);
  EXPECT_EQ(LinesWith("Manifest fetch for default app Kelvra failed ("), 2);
  EXPECT_EQ(LinesWith("retrying in 5s\n"), 1);
  EXPECT_EQ(LinesWith("retrying in 15s\n"), 1);
  EXPECT_EQ(LinesWith("ERROR startup_install.cpp"), 1);
  EXPECT_EQ(LinesWith("Skipping default app install of Kelvra: manifest fetch failed: "), 1);
}

TEST_F(StartupInstallTest, OneFailedFetchIsRetriedOnceThenInstalls) {
  machine.SetManifest(Manifest({entry}), 503);
  Start();
  AwaitRetryWait(1);
  machine.SetManifest(Manifest({entry}));
  PassTime(5s);
  Finish();
  // A third request may follow: the operation loads the list to open the installed app.
  const auto times = RequestTimes();
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(std::vector(times.begin(), times.begin() + 2), (std::vector<std::chrono::seconds>{0s, 5s}));
  EXPECT_EQ(LinesWith("Manifest fetch for default app Kelvra failed ("), 1);
  EXPECT_EQ(LinesWith("Need to install default app Kelvra"), 1);
}

// An entry that is missing or unusable clears the row without offering anything.
TEST_F(StartupInstallTest, AMissingOrInvalidEntryClearsTheRowWithoutAnOffer) {
  Json invalid = entry;
  invalid["launchUrl"] = "";
  Json other = entry;
  other["appName"] = "kelvra";  // names match exactly
  const struct {
    Json manifest;
    std::string line;
  } cases[] = {
      {Manifest({other}), "INFO startup_install.cpp"},
      {Manifest({invalid, entry}), "ERROR startup_install.cpp"},  // the first entry of the name counts
  };
  for (const auto& c : cases) {
    const auto from = machine.statusEvents.Events().size();
    machine.SetManifest(c.manifest);
    Start();
    Finish();
    EXPECT_EQ(Statuses(from), (std::vector<Json>{Announcement(false, false), Cleared(false, false)}));
    EXPECT_EQ(LinesWith(c.line), 1) << c.line;
    EXPECT_EQ(LinesWith("Need to install"), 0);
  }
  EXPECT_EQ(LinesWith("Default app Kelvra is not in the manifest; skipping auto-install"), 1);
  EXPECT_EQ(LinesWith("Skipping default app install of Kelvra: manifest descriptor is invalid"), 1);
}

TEST_F(StartupInstallTest, TheManifestRequestSendsTheLocaleSettledAtStart) {
  machine.uiLocale = "ja-JP";
  machine.SetManifest(Manifest({}));
  Start();
  Finish();
  EXPECT_EQ(machine.ManifestLocales(), std::vector<std::string>{"ja-JP"});
}

// The user pressed Install while the manifest was being fetched: their operation stands.
TEST_F(StartupInstallTest, AUserOperationStartedDuringTheFetchIsLeftAlone) {
  machine.SetManifest(Manifest({entry}), 503);
  Start();
  AwaitRetryWait(1);
  machine.SetManifest(Manifest({entry}));
  StartHangingUserInstall();
  PassTime(5s);
  ASSERT_EQ(result.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(LinesWith("Default app Kelvra already has an active install; skipping automatic trigger"), 1);
  EXPECT_EQ(LinesWith("Need to install"), 0);
  // Besides the announcement, only the user's operation reported: nothing cleared, nothing handed over.
  const auto statuses = Statuses();
  EXPECT_EQ(std::ranges::count(statuses, Announcement(false, false)), 1);
  EXPECT_EQ(std::ranges::count(statuses, Cleared(false, true)), 0);
  EXPECT_EQ(std::ranges::count(statuses, Cleared(false, false)), 0);
  EXPECT_EQ(machine.ManifestRequests(), 3);
}

// The user's operation started and was paused before the last fetch failed: its status stands.
TEST_F(StartupInstallTest, ClearingIsSkippedOnceTheAppHadAnOperation) {
  machine.SetManifest(Manifest({entry}), 503);
  Start();
  AwaitRetryWait(1);
  machine.SetManifest(Manifest({entry}));
  StartHangingUserInstall();
  service->PauseInstallation(kApp);
  ASSERT_TRUE(service->WaitForTasks(kLimit));
  machine.SetManifest(Manifest({entry}), 503);
  const auto before = Statuses();
  PassTime(5s);
  PassRetryWait(2, 15s);
  Finish();
  EXPECT_EQ(LinesWith("Skipping default app install of Kelvra: manifest fetch failed: "), 1);
  EXPECT_EQ(Statuses(), before);
  EXPECT_EQ(before.back()["installationStatus"], "Paused");
}

}  // namespace
}  // namespace kelvra::ui::testing

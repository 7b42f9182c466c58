// The catalogue on a simulated machine: the manifest's valid entries become rows in order, each with
// its icon and installed state, the "manifest" stage and the apps that need nothing are recorded, and
// the answer is kept for the rest of the run.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "i18n/message.h"
#include "installer_utils/package_install.h"
#include "support/captured_log.h"
#include "support/eventually.h"
#include "support/loopback_socket.h"
#include "support/recording_step.h"
#include "ui/app_icon.h"
#include "ui/simulated_machine.h"

namespace kelvra::ui::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// A valid entry offering an MSIX package (or, with `exe`, only a setup program) in version 2.0.0.
Json Entry(const std::string& name, const std::string& iconURL = "", bool exe = false) {
  const std::string kind = exe ? "exe" : "msix";
  std::string slug = name;
  std::replace(slug.begin(), slug.end(), ' ', '-');
  return {{"platform", "win32"},
          {"architecture", "x64"},
          {"appVersion", "2.0.0"},
          {"appId", name + ".id"},
          {"appName", name},
          {"appByline", name + " byline"},
          {"launchUrl", "kelvra-test://open"},
          {"appIconURL", iconURL},
          {kind + "DownloadUrl", "https://cdn.invalid/" + slug + "." + kind},
          {kind + "Size", 1234},
          {kind + "Sha512", Sha512Base64(name)}};
}

Json Manifest(std::vector<Json> entries) { return {{"type", "supported"}, {"apps", std::move(entries)}}; }

std::string DataURI(std::string_view body) { return std::string(kIconDataURIPrefix) + base::EncodeBase64(body); }

std::vector<std::string> Names(const AvailableApps& answer) {
  std::vector<std::string> names;
  for (const auto& row : answer.apps.value()) names.push_back(row.appName);
  return names;
}

// The lifecycle events of one stage and status, in order.
std::vector<tracking::Properties> EventsOf(const SimulatedMachine& machine, const std::string& stage,
                                           const std::string& status) {
  std::vector<tracking::Properties> out;
  for (const auto& [type, props] : machine.telemetry->Events())
    if (props.value("stage", "") == stage && props.value("status", "") == status) out.push_back(props);
  return out;
}

int LinesWith(const kelvra::testing::CapturedLog& log, std::string_view text) {
  int n = 0;
  for (const auto& r : log.Records()) n += r.find(text) != std::string::npos;
  return n;
}

// The threads of this process now.
int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// The highest thread count seen while it lives, sampled every millisecond.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_.store(std::max(peak_.load(), ThreadCount()));
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  int Peak() const { return peak_.load(); }

 private:
  std::atomic<int> peak_{0};
  std::jthread sampler_;
};

class FakeWindow final : public shell::Window {
 public:
  shell::Bounds GetBounds() const override { return bounds; }
  void SetBounds(const shell::Bounds& b) override { bounds = b; }
  void Centre() override {}
  void SetTitle(const std::string&) override {}
  void Focus() override {}
  shell::Bounds bounds{0, 0, 575, 120};
};

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(machine.ok()); }
  // Asks `service` for the list, on a task of its own, while the one app's icon server never answers.
  std::future<AvailableApps> ListWithHangingIcon(const std::shared_ptr<AppInstallService>& service) {
    const std::string hanging = machine.ServeOddFile("hanging.png", SimulatedMachine::OddFile::kHanging);
    machine.SetManifest(Manifest({Entry("Hanging", hanging)}));
    return std::async(std::launch::async, [service] { return service->GetAvailableApps(); });
  }
  SimulatedMachine machine;
  kelvra::testing::CapturedLog log;
};

TEST_F(CatalogueTest, InvalidEntriesAreLeftOutLoggedAndCounted) {
  Json invalid = Entry("Broken");
  invalid["platform"] = "darwin";
  machine.SetManifest(Manifest({Entry("First"), invalid, Entry("Third")}));
  auto service = machine.NewService();
  auto window = std::make_shared<FakeWindow>();
  service->SetWindow(window);

  const AvailableApps answer = service->GetAvailableApps();

  EXPECT_EQ(answer.status, "supported");
  EXPECT_EQ(answer.errorMessage, "Not loaded");
  EXPECT_EQ(answer.title, service->WindowTitle());
  ASSERT_EQ(Names(answer), (std::vector<std::string>{"First", "Third"}));
  const AvailableApp& first = answer.apps->front();
  EXPECT_EQ(first.appByline, "First byline");
  EXPECT_EQ(first.metadata.AppId, "First.id");
  EXPECT_FALSE(first.installByDefault);
  EXPECT_EQ(nlohmann::ordered_json(first.appInstallationStatus->Get()).dump(),
            R"({"isInstalled":false,"currentVersion":"","nextVersion":"v2.0.0","canUpgrade":true,"canOpen":false,)"
            R"("statusMessageKey":"","installationStatus":"","installationPercentage":-1})");
  // No icon URL: the default icon, and no request but the manifest's.
  EXPECT_EQ(first.iconSrc, DefaultIconDataURI());
  EXPECT_EQ(machine.server().Requests(), 1);

  EXPECT_TRUE(log.Contains(R"(ERROR catalogue.cpp:)"));
  EXPECT_TRUE(log.Contains(R"(Ignoring invalid manifest descriptor for app "Broken" ("Broken.id"))"));
  EXPECT_EQ(machine.Stages(), (std::vector<std::string>{"manifest started", "manifest succeeded"}));
  const auto succeeded = EventsOf(machine, "manifest", "succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0].value("manifest_app_count", -1), 2);
  EXPECT_EQ(succeeded[0].value("invalid_manifest_app_count", -1), 1);
  EXPECT_FALSE(succeeded[0].contains("already_installed_app_count"));
  EXPECT_EQ(window->bounds.height, windowHeightForApps(2));
}

// The page and the manifest request get the locale the program settled on at start; the machine's
// own languages (en-US) are not asked again.
TEST_F(CatalogueTest, ThePageAndTheManifestRequestShareTheLocaleSettledAtStart) {
  machine.uiLocale = "fr-FR";
  machine.SetManifest(Manifest({Entry("First")}));
  auto service = machine.NewService();
  EXPECT_EQ(service->GetUILocale(), "fr-FR");
  EXPECT_EQ(service->GetAvailableApps().status, "supported");
  EXPECT_EQ(machine.ManifestLocales(), std::vector<std::string>{"fr-FR"});
}

TEST_F(CatalogueTest, AFailedManifestIsKeptForTheRunWithItsLocalisedError) {
  machine.SetManifest({{"error", "busy"}}, 503);
  auto service = machine.NewService();
  auto window = std::make_shared<FakeWindow>();
  service->SetWindow(window);

  const AvailableApps first = service->GetAvailableApps();
  EXPECT_EQ(first.status, "error");
  EXPECT_FALSE(first.apps.has_value());
  const std::string prefix = i18n::Message("en-US", "desktopWindowsInstaller.appList.loadFailed", {{"error", ""}});
  EXPECT_EQ(prefix, "Couldn’t load the list of apps: ");
  EXPECT_TRUE(first.errorMessage.starts_with(prefix) && first.errorMessage.find("503") != std::string::npos)
      << first.errorMessage;
  EXPECT_EQ(EventsOf(machine, "manifest", "failed").size(), 1u);
  EXPECT_EQ(window->bounds.height, 200);

  machine.SetManifest(Manifest({Entry("Later")}));
  const AvailableApps second = service->GetAvailableApps();
  EXPECT_EQ(nlohmann::ordered_json(second), nlohmann::ordered_json(first));
  EXPECT_EQ(machine.ManifestRequests(), 1);
  EXPECT_EQ(machine.Stages(), (std::vector<std::string>{"manifest started", "manifest failed"}));
}

TEST_F(CatalogueTest, IconsBecomeDataURIsOrFallBackAfterThreeLoggedTries) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const std::string good = machine.ServeFile("good.png", png);
  const std::string missing = machine.server().Url("/files/missing.png");
  const std::string endless = machine.ServeOddFile("endless.png", SimulatedMachine::OddFile::kEndless);
  machine.SetManifest(Manifest({Entry("Good", good), Entry("Missing", missing), Entry("Endless", endless)}));

  const AvailableApps answer = machine.NewService()->GetAvailableApps();

  ASSERT_EQ(Names(answer), (std::vector<std::string>{"Good", "Missing", "Endless"}));
  EXPECT_EQ((*answer.apps)[0].iconSrc, DataURI(png));
  EXPECT_EQ((*answer.apps)[1].iconSrc, DefaultIconDataURI());
  EXPECT_EQ((*answer.apps)[2].iconSrc, DefaultIconDataURI());
  EXPECT_EQ(machine.FileRequests("good.png"), 1);
  EXPECT_EQ(machine.FileRequests("missing.png"), 3);
  EXPECT_EQ(machine.FileRequests("endless.png"), 3);
  EXPECT_TRUE(log.Contains("INFO catalogue.cpp:"));
  EXPECT_TRUE(log.Contains("App Good has icon thumbnail at " + good));
  EXPECT_EQ(LinesWith(log, "ERROR app_icon.cpp:"), 6);
  EXPECT_EQ(LinesWith(log, "Error downloading thumbnail -- returned:404\n"), 3);
  EXPECT_EQ(LinesWith(log, "Error reading app thumbnail -- returned:icon larger than 2097152 bytes\n"), 3);
}

TEST_F(CatalogueTest, AnIconExactlyAtTheSizeLimitIsKeptAndOneByteMoreIsAReadFailure) {
  const IconFetchLimits limits{.maxBytes = 100 << 10};
  auto client = machine.Parts().machine.httpClient;
  const std::string atLimit(limits.maxBytes, 'a');
  const auto icons = fetchIconDataURIs(
      machine.Parts().context, *client,
      {machine.ServeFile("at.png", atLimit), machine.ServeFile("over.png", atLimit + "b")}, limits);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0], DataURI(atLimit));
  EXPECT_EQ(icons[1], "");
  EXPECT_EQ(machine.FileRequests("over.png"), 3);
  EXPECT_EQ(LinesWith(log, "Error reading app thumbnail -- returned:icon larger than 102400 bytes\n"), 3);
}

TEST_F(CatalogueTest, AHangingIconServerHoldsTheListOnlyUntilTheRequestLimit) {
  auto answer = ListWithHangingIcon(machine.NewService());
  // Each try's limit runs on the service's clock from the moment the try starts.
  for (int tries = 1; tries <= kIconTries; ++tries) {
    ASSERT_TRUE(machine.server().WaitForRequests(1 + tries, 10s)) << "try " << tries;
    machine.clock->Advance(IconFetchLimits{}.timeout);
  }
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get().apps->front().iconSrc, DefaultIconDataURI());
  EXPECT_EQ(machine.FileRequests("hanging.png"), 3);
  EXPECT_EQ(LinesWith(log, "Error downloading thumbnail -- error: "), 3);
}

TEST_F(CatalogueTest, ClosingTheWindowEndsTheIconTasksAtOnce) {
  auto parts = machine.Parts();
  auto [windowContext, closeWindow] = parts.context.WithCancel();
  parts.context = windowContext;
  auto answer = ListWithHangingIcon(std::make_shared<AppInstallService>(parts));
  ASSERT_TRUE(machine.server().WaitForRequests(2, 10s));
  closeWindow();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get().apps->front().iconSrc, DefaultIconDataURI());
  EXPECT_EQ(machine.FileRequests("hanging.png"), 1) << "no try after the window closed";
}

TEST_F(CatalogueTest, OnlyTheDefaultAppsRowIsInstalledByDefaultAndOnlyWithTheSwitchOn) {
  machine.SetManifest(Manifest({Entry("kelvra"), Entry("Kelvra"), Entry("Other")}));
  ASSERT_EQ(machine.env()->DefaultAppToInstall.Name, "Kelvra");
  for (bool on : {false, true}) {
    const AvailableApps answer = machine.NewService(on)->GetAvailableApps();
    std::vector<bool> flags;
    for (const auto& row : *answer.apps) flags.push_back(row.installByDefault);
    EXPECT_EQ(flags, (std::vector<bool>{false, on, false})) << "switch " << on;
  }
}

TEST_F(CatalogueTest, InstalledAppsWithNothingOnOfferAreRecordedAsSkipped) {
  // Kelvra 2.0.0 as an MSIX package, "Setup App" 2.0.0 by its setup program (registered as
  // "<name> <version>"): neither is offered
  // anything. "Older" is installed in 1.0.0 and "Fresh" not at all: both are offered the install.
  auto parts = machine.Parts();
  kelvra::testing::RecordingStep step;
  for (auto [name, version] : {std::pair{"Kelvra", "2.0.0.0"}, std::pair{"Older", "1.0.0.0"}}) {
    const std::string url = machine.ServeFile(std::string(name) + ".msix",
                                              PackageDocument(std::string("Kelvra.") + name, version, name));
    ASSERT_TRUE(installer_utils::InstallMSIXFromURL(parts.context, url, name, step, parts.machine.powershell).has_value());
  }
  parts.machine.installedApps->InvalidateInstalledMSIXes();
  machine.AddLegacyInstall(platform::Hive::kCurrentUser, "SetupApp", "Setup App 2.0.0", "2.0.0",
                           "uninstall.exe /S");
  machine.SetManifest(
      Manifest({Entry("Fresh"), Entry("Kelvra"), Entry("Older"), Entry("Setup App", "", /*exe=*/true)}));
  auto service = machine.NewService();
  auto live = std::make_shared<StatusRecord>(AppInstallationStatus{.installationStatus = "InProgress"});
  service->storeLiveStatus("Fresh", live);

  const AvailableApps answer = service->GetAvailableApps();

  ASSERT_EQ(answer.apps->size(), 4u);
  EXPECT_EQ((*answer.apps)[0].appInstallationStatus, live) << "a live record replaces the computed one";
  const auto kelvra = (*answer.apps)[1].appInstallationStatus->Get();
  EXPECT_TRUE(kelvra.isInstalled && kelvra.canOpen && !kelvra.canUpgrade);
  EXPECT_EQ(kelvra.currentVersion, "v2.0.0");
  EXPECT_TRUE((*answer.apps)[2].appInstallationStatus->Get().canUpgrade);

  EXPECT_EQ(machine.Stages(),
            (std::vector<std::string>{"manifest started", "manifest succeeded", "installation skipped",
                                      "download skipped", "verification skipped", "installation skipped"}));
  EXPECT_EQ(EventsOf(machine, "manifest", "succeeded").at(0).value("already_installed_app_count", -1), 3);
  auto skipped = EventsOf(machine, "installation", "skipped");
  const auto setupStages = EventsOf(machine, "download", "skipped");
  ASSERT_EQ(skipped.size(), 2u);
  ASSERT_EQ(setupStages.size(), 1u);
  skipped.push_back(setupStages[0]);
  skipped.push_back(EventsOf(machine, "verification", "skipped").at(0));
  const std::vector<std::string> appIDs{"Kelvra.id", "Setup App.id", "Setup App.id", "Setup App.id"};
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(skipped[i].value("app_id", ""), appIDs[i]);
    EXPECT_EQ(skipped[i].value("app_version", ""), "2.0.0");
    EXPECT_EQ(skipped[i].value("operation", ""), "install");
    EXPECT_EQ(skipped[i].value("initiator", ""), "automatic");
    EXPECT_EQ(skipped[i].value("skip_reason", ""), "already_installed");
    EXPECT_EQ(skipped[i].value("app_operation_id", "").size(), 32u);
  }
  EXPECT_NE(skipped[0]["app_operation_id"], skipped[1]["app_operation_id"]) << "one operation per row";
  EXPECT_EQ(skipped[1]["app_operation_id"], skipped[2]["app_operation_id"]);
  EXPECT_EQ(skipped[1]["app_operation_id"], skipped[3]["app_operation_id"]);
}

TEST_F(CatalogueTest, FiftyRowsEachGetTheirOwnIconAndStatusInManifestOrder) {
  std::vector<Json> entries;
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) {
    names.push_back("App " + std::to_string(i));
    entries.push_back(Entry(names.back(), machine.ServeFile("icon-" + std::to_string(i), "icon of " + names.back())));
  }
  machine.SetManifest(Manifest(entries));

  const AvailableApps answer = machine.NewService()->GetAvailableApps();

  ASSERT_EQ(Names(answer), names);
  for (const auto& row : *answer.apps) {
    EXPECT_EQ(row.iconSrc, DataURI("icon of " + row.appName));
    ASSERT_NE(row.appInstallationStatus, nullptr);
    EXPECT_EQ(row.appInstallationStatus->Get().nextVersion, "v2.0.0");
    EXPECT_EQ(row.metadata.AppName, row.appName);
  }
}

// Thousands of valid entries whose icons answer slowly, and some whose icon host never answers:
// every row comes back in order with its own icon and status, the silent icons keep the default one
// once their three tries have run out on the service's clock, and the call runs on a few threads
// whatever the number of rows.
TEST_F(CatalogueTest, AHostileManifestOfThousandsOfSlowIconsComesBackWholeOnAFewThreads) {
  constexpr int kSlow = 2000, kSilent = 12;
  // A host that takes connections into its queue and never answers: no TLS handshake, no reply.
  kelvra::testing::LoopbackListener silentHost;
  ASSERT_NE(silentHost.Port(), 0);
  std::vector<Json> entries;
  std::vector<std::string> names;
  for (int i = 0; i < kSlow; ++i) {
    names.push_back("App " + std::to_string(i));
    entries.push_back(Entry(names.back(), machine.ServeOddFile(names.back(), SimulatedMachine::OddFile::kSlow)));
  }
  for (int i = 0; i < kSilent; ++i) {
    names.push_back("Silent " + std::to_string(i));
    entries.push_back(Entry(names.back(), "https://127.0.0.1:" + std::to_string(silentHost.Port()) + "/" +
                                              std::to_string(i) + ".png"));
  }
  machine.SetManifest(Manifest(entries));
  auto service = machine.NewService();
  auto slowRequests = [&] {
    int n = 0;
    for (int i = 0; i < kSlow; ++i) n += machine.FileRequests(names[i]);
    return n;
  };

  // One request served first: the server makes its threads before it takes its first connection,
  // so none of them is counted as the call's.
  ASSERT_TRUE(machine.Parts().machine.httpClient->Fetch(machine.Parts().context,
                                                        platform::HttpRequest{.url = machine.ServeFile("warm-up", "x")}));
  ThreadPeak peak;
  std::promise<void> go;
  std::future<AvailableApps> answer = std::async(std::launch::async, [&, ready = go.get_future()]() mutable {
    ready.wait();
    return service->GetAvailableApps();
  });
  const int threadsBefore = ThreadCount();  // the call's own thread included
  go.set_value();

  // Every slow icon is asked for and answered before the clock moves, so none runs out of time;
  // then the clock runs until the silent icons' tries have all run out.
  ASSERT_TRUE(machine.server().WaitForRequests(2 + kSlow, 60s)) << "the warm-up, the manifest and every slow icon";
  std::this_thread::sleep_for(10 * SimulatedMachine::kSlowFileDelay);
  for (int steps = 0; answer.wait_for(20ms) != std::future_status::ready; ++steps) {
    ASSERT_LT(steps, 1000) << "the list never came";
    machine.clock->Advance(IconFetchLimits{}.timeout);
  }
  const AvailableApps list = answer.get();
  const int extraThreads = peak.Peak() - threadsBefore;

  ASSERT_EQ(Names(list), names);
  for (int i = 0; i < kSlow + kSilent; ++i) {
    const AvailableApp& row = (*list.apps)[i];
    SCOPED_TRACE(row.appName);
    EXPECT_EQ(row.iconSrc, i < kSlow ? DataURI("slow icon " + row.appName) : DefaultIconDataURI());
    ASSERT_NE(row.appInstallationStatus, nullptr);
    EXPECT_EQ(row.appInstallationStatus->Get().nextVersion, "v2.0.0");
    if (HasFailure()) break;
  }
  EXPECT_EQ(slowRequests(), kSlow) << "a slow icon needed a second try";
  // Each silent icon failed three times, each failure logged. (A slow icon's try may also meet a
  // transport failure on a machine this loaded; its retry still brought its icon, as checked above.)
  const std::string silentAddress = "127.0.0.1:" + std::to_string(silentHost.Port()) + "/";
  std::string errors;
  int silentFailures = 0;
  for (const auto& record : log.Records()) {
    if (record.find("Error downloading thumbnail -- error: ") == std::string::npos) continue;
    errors += record;
    if (record.find(silentAddress) != std::string::npos) ++silentFailures;
  }
  EXPECT_EQ(silentFailures, kIconTries * kSilent) << errors;
  // The installed-state threads and the sampler, not a thread per row.
  EXPECT_LE(extraThreads, 8) << "threads at the peak beyond the " << threadsBefore << " before the call";
}

}  // namespace
}  // namespace kelvra::ui::testing

// Opening apps from the page on a simulated machine: the list is loaded first when needed, the launch
// URI reaches Start-Process, and the "open" stage carries the app's id and version.
#include <future>
#include <string>
#include <vector>

#include "installer_utils/package_install.h"
#include "support/captured_log.h"
#include "support/recording_step.h"
#include "support/status_matchers.h"
#include "ui/simulated_machine.h"

using kelvra::testing::IsOk;

namespace kelvra::ui::testing {
namespace {

using Json = nlohmann::json;

// The URI holds an apostrophe and a `$HOME`. The tests expect it back unchanged, both in the
// printed "Ran" line and in the started URIs, so any quoting or expansion on its way to
// Start-Process would make them fail.
const std::string kUri = "kelvra://open?q=it's&v=$HOME";

// The package's size and SHA-512 are taken from the same document that is served, so the download
// checks pass. The appId "kelvra.id" and appVersion "3.0.0" are the values the open events are
// compared against.
Json KelvraManifest(SimulatedMachine& machine) {
  const std::string package = PackageDocument("Kelvra.Desktop", "3.0.0.0", "Kelvra");
  Json entry = {{"platform", "win32"},   {"architecture", "x64"},   {"appVersion", "3.0.0"},
                {"appId", "kelvra.id"},  {"appName", "Kelvra"},     {"appByline", "b"},
                {"launchUrl", kUri},     {"appIconURL", ""},
                {"msixDownloadUrl", machine.ServeFile("kelvra.msix", package)},
                {"msixSize", package.size()}, {"msixSha512", Sha512Base64(package)}};
  return {{"type", "supported"}, {"apps", {entry}}};
}

// Only events whose stage is "open" are kept, in recorded order. Events with no stage read as ""
// and are dropped.
std::vector<tracking::Properties> OpenEvents(const SimulatedMachine& machine) {
  std::vector<tracking::Properties> out;
  for (const auto& [type, props] : machine.telemetry->Events())
    if (props.value("stage", "") == "open") out.push_back(props);
  return out;
}

// The tracked version is the installed one when the row knows it, else the manifest's.
TEST(LaunchApp, LoadsTheListThenOpensAndRecordsTheInstalledOrOfferedVersion) {
  for (const std::string installed : {"", "2.0.0"}) {
    SCOPED_TRACE(installed);
    SimulatedMachine machine;
    ASSERT_TRUE(machine.ok());
    kelvra::testing::CapturedLog log;
    if (!installed.empty()) {
      // The old version is installed directly through installer_utils rather than the service, so
      // the service under test only loads the list and launches.
      kelvra::testing::RecordingStep step;
      auto parts = machine.Parts();
      const auto url = machine.ServeFile("old.msix", PackageDocument("Kelvra.Desktop", installed + ".0", "Kelvra"));
      ASSERT_TRUE(installer_utils::InstallMSIXFromURL(parts.context, url, "Kelvra", step, parts.machine.powershell));
    }
    machine.SetManifest(KelvraManifest(machine));
    auto service = machine.NewService();

    ::testing::internal::CaptureStdout();
    // Nothing has loaded the list on this new service yet, so one manifest request afterwards
    // shows that LaunchApp fetched it exactly once.
    const auto opened = service->LaunchApp("Kelvra");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Ran " + kUri + "\n");
    ASSERT_THAT(opened, IsOk());
    EXPECT_EQ(machine.ManifestRequests(), 1);
    EXPECT_EQ(machine.StartedUris(), std::vector<std::string>{kUri});

    const auto events = OpenEvents(machine);
    // Two open events, the second holding the outcome; both must share one 32-character operation
    // id.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["status"], "succeeded");
    for (const auto& e : events) {
      EXPECT_EQ(e.value("app_id", ""), "kelvra.id");
      // The row keeps the installed version in its canonical form.
      EXPECT_EQ(e.value("app_version", ""), installed.empty() ? "3.0.0" : "v" + installed);
      EXPECT_EQ(e.value("operation", ""), "install");
      EXPECT_EQ(e.value("initiator", ""), "single_app");
      EXPECT_EQ(e.value("app_operation_id", "").size(), 32u);
    }
    EXPECT_EQ(events[0]["app_operation_id"], events[1]["app_operation_id"]);
    EXPECT_TRUE(service->WaitForTasks(std::chrono::seconds(20)));
  }
}

TEST(LaunchApp, AnUnknownAppFailsAfterTheListLoadedAndIsRecordedWithoutItsIdentity) {
  SimulatedMachine machine;
  ASSERT_TRUE(machine.ok());
  kelvra::testing::CapturedLog log;
  machine.SetManifest(KelvraManifest(machine));
  auto service = machine.NewService();
  // "kelvra" differs from the manifest's "Kelvra" only in case, and the call still fails, so names
  // are matched exactly.
  const auto opened = service->LaunchApp("kelvra");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "app not found: kelvra");
  EXPECT_EQ(machine.ManifestRequests(), 1);
  const auto events = OpenEvents(machine);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "failed");
  // No entry matched, so the failed event has no identity to record.
  EXPECT_FALSE(events[1].contains("app_id"));
  EXPECT_FALSE(events[1].contains("app_version"));
  EXPECT_TRUE(machine.StartedUris().empty());
  EXPECT_TRUE(service->WaitForTasks(std::chrono::seconds(20)));
}

// Start-Process refusing the launch every time: the open fails after its retries (their waits on
// the service's clock) and is recorded as failed with the app's identity.
TEST(LaunchApp, ALaunchThatIsRefusedEveryTimeFailsAndIsRecorded) {
  SimulatedMachine machine;
  ASSERT_TRUE(machine.ok());
  kelvra::testing::CapturedLog log;
  machine.SetManifest(KelvraManifest(machine));
  machine.SetFaults({{"start", {{"refuse", {"kelvra://"}}}}});
  auto service = machine.NewService();
  // LaunchApp runs on another thread because its retry waits sit on the service's clock, which
  // only moves when this thread advances it; calling it here would block forever.
  auto opened = std::async(std::launch::async, [&] { return service->LaunchApp("Kelvra"); });
  // The loop polls every 50 ms for at most 400 rounds (about 20 s). Whenever something is waiting
  // on the clock, it jumps the clock 2 s so the retry is released.
  for (int rounds = 0; rounds < 400 && opened.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
       ++rounds)
    if (machine.clock->Waiters() > 0) machine.clock->Advance(std::chrono::seconds(2));
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto result = opened.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("refused"), std::string::npos) << result.error().message();
  EXPECT_TRUE(machine.StartedUris().empty());
  const auto events = OpenEvents(machine);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "failed");
  EXPECT_EQ(events[1].value("app_id", ""), "kelvra.id");
  EXPECT_TRUE(service->WaitForTasks(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace kelvra::ui::testing

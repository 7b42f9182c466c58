// A full disk under the download cache folder and under the state folder. The installer runs in a
// mount namespace of its own (unshare) where a small tmpfs, filled to the last byte, is mounted on the
// folder; the test reads that file system through /proc/<pid>/root while the run lasts. Machines that
// cannot make a mount namespace (no CAP_SYS_ADMIN) skip these tests.
#include <gtest/gtest.h>

#include "faults/installer_machine.h"

namespace kelvra::faults {
namespace {

constexpr auto kInstallLimit = std::chrono::seconds(60);

// Runs `argv` before the installer: a private mount namespace with a full 64 KiB tmpfs on `folder`.
std::vector<std::string> FullDiskOn(const fs::path& folder) {
  return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
          R"(mount -t tmpfs -o size=64k,mode=0700 kelvra-full "$0" || exit 97
             head -c 1048576 /dev/zero > "$0/filler" 2>/dev/null
             exec "$@")",
          folder.string()};
}

// Why this machine cannot run the tests, or empty when it can.
std::string MountNamespaceUnavailable() {
  testing::TempDir dir{"kelvra-mount-probe"};
  auto [code, out] = testing::RunToEnd(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
       R"(mount -t tmpfs -o size=64k kelvra-probe "$0" 2>&1 && echo mounted)", dir.str()});
  if (code == 0 && out.find("mounted") != std::string::npos) return {};
  return "no private mount namespace with a tmpfs here (needs CAP_SYS_ADMIN): exit " + std::to_string(code) + " " + out;
}

// The files of `folder` as the run sees them (inside its mount namespace).
std::vector<std::string> FilesSeenBy(const InstallerRun& run, const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path("/proc") / std::to_string(run.pid()) / "root" / folder.relative_path(), ec))
    if (entry.is_regular_file()) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = MountNamespaceUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(machine.ok());
  }
  InstallerMachine machine;
};

TEST_F(FullDiskTest, AFullCacheFolderFailsTheDownloadAndLeavesNothingBehind) {
  fs::create_directories(machine.cacheFolder());
  auto run = machine.Start(FullDiskOn(machine.cacheFolder()));
  ASSERT_TRUE(run->ok()) << ReadFileText(machine.standardLog());
  ASSERT_EQ(run->AvailableApps().value("status", ""), "supported");

  // The setup program has nowhere to go: the row ends in an error and offers the install again.
  ASSERT_EQ(run->Call("InstallOrUpgradeAppByName", {kCalendar, "single_app"}), json({{"result", nullptr}}));
  json status;
  ASSERT_TRUE(WaitFor(
      [&] {
        status = run->Row(kCalendar)["appInstallationStatus"];
        return status.value("installationStatus", "") == "Error";
      },
      kInstallLimit))
      << status.dump();
  EXPECT_FALSE(status["isInstalled"].get<bool>());
  EXPECT_TRUE(status["canUpgrade"].get<bool>());  // the install is offered again
  // No partial file, no setup program: only the filler is on the full file system.
  EXPECT_EQ(FilesSeenBy(*run, machine.cacheFolder()), std::vector<std::string>{"filler"});
  // A full disk does not go away by fetching again: one request.
  const auto requests = machine.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /files/x64/kelvra-calendar-setup.exe 200"), 1);

  // A package needs no room in the cache folder: it still installs.
  ASSERT_EQ(run->Call("InstallOrUpgradeAppByName", {kDev, "single_app"}), json({{"result", nullptr}}));
  EXPECT_TRUE(WaitFor([&] { return run->Row(kDev)["appInstallationStatus"].value("canOpen", false); }, kInstallLimit));
  EXPECT_EQ(run->Quit(), 0);
  EXPECT_EQ(machine.Packages(), std::vector<std::string>{kDev});
  EXPECT_EQ(machine.UninstallEntries(), std::vector<std::string>{});

  // The service was told: the download failed for a file-system reason, its message without the
  // user's folders.
  const auto uploads = machine.Uploads();
  EXPECT_EQ(InstallerMachine::Stages(uploads, kCalendarId),
            (std::vector<std::string>{"download started", "download failed"}));
  json failed;
  for (const auto& e : uploads)
    if (e["event_properties"].value("app_id", "") == kCalendarId && e["event_properties"]["status"] == "failed")
      failed = e["event_properties"];
  EXPECT_EQ(failed.value("error_domain", ""), "filesystem") << failed.dump();
  const std::string message = failed.value("error_message", "");
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  EXPECT_NE(message.find("<LOCALAPPDATA>"), std::string::npos) << message;
  EXPECT_EQ(message.find(machine.root().string()), std::string::npos) << message;
  EXPECT_TRUE(WaitFor([&] { return machine.MachineProcesses().empty(); }));
}

TEST_F(FullDiskTest, AFullStateFolderKeepsTheQueueInMemoryAndDeliversItAtTheEnd) {
  const fs::path state = machine.stateFolder().parent_path();  // KelvraInstaller, which holds metrics/
  fs::create_directories(state);
  auto run = machine.Start(FullDiskOn(state));
  ASSERT_TRUE(run->ok()) << ReadFileText(machine.standardLog());
  ASSERT_EQ(run->AvailableApps().value("status", ""), "supported");

  // The user sees nothing of it: the install goes on as usual.
  ASSERT_EQ(run->Call("InstallOrUpgradeAppByName", {kDev, "single_app"}), json({{"result", nullptr}}));
  EXPECT_TRUE(WaitFor([&] { return run->Row(kDev)["appInstallationStatus"].value("canOpen", false); }, kInstallLimit));
  // Nothing of the queue made it to the disk (the empty lock file needs no room), and no temporary
  // was left there.
  EXPECT_EQ(FilesSeenBy(*run, state), (std::vector<std::string>{"etclient.lock", "filler"}));
  EXPECT_EQ(run->Quit(), 0);

  // Every event of the run was delivered when it ended.
  EXPECT_EQ(InstallerMachine::Stages(machine.Uploads(), kDevId),
            (std::vector<std::string>{"installation started", "installation succeeded", "open started",
                                      "open succeeded"}));
  // The standard log says why nothing was kept.
  EXPECT_NE(ReadFileText(machine.standardLog()).find("No space left on device"), std::string::npos)
      << ReadFileText(machine.standardLog());
}

}  // namespace
}  // namespace kelvra::faults

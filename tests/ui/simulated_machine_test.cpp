// The test machine itself: the emulator is the PowerShell found on PATH and its store is the
// simulated registry, so what it installs is what discovery sees.
#include "ui/simulated_machine.h"

#include <sys/stat.h>

#include "installer_utils/package_install.h"
#include "platform/crypto.h"
#include "support/child_process.h"
#include "support/recording_step.h"
#include "windows_utils/app_processes.h"
#include "windows_utils/legacy_uninstall.h"

namespace kelvra::ui::testing {
namespace {

TEST(SimulatedMachineTest, PackagesTheEmulatorAddsAreSeenByDiscovery) {
  SimulatedMachine machine;
  ASSERT_TRUE(machine.ok());
  auto parts = machine.Parts();
  EXPECT_EQ(parts.machine.installedApps->IsAppInstalledByName("Kelvra"), windows_utils::InstallState{});

  const std::string url = machine.ServeFile("kelvra.msix", PackageDocument("Kelvra.Desktop", "2.3.5.0", "Kelvra"));
  kelvra::testing::RecordingStep step;
  ASSERT_TRUE(installer_utils::InstallMSIXFromURL(parts.context, url, "Kelvra", step, parts.machine.powershell).has_value());
  parts.machine.installedApps->InvalidateInstalledMSIXes();
  EXPECT_EQ(parts.machine.installedApps->IsAppInstalledByName("Kelvra"),
            (windows_utils::InstallState{.installed = true, .version = "2.3.5", .kind = "msix"}));
}

// An app installed by its old setup program: found in the uninstall list, its running copy stopped,
// its uninstaller run, all through real processes. The app's name is unique to this run, so no other
// process on the machine can match it.
TEST(SimulatedMachineTest, ALegacyInstallIsFoundItsRunningCopyStoppedAndItsUninstallerRun) {
  SimulatedMachine machine;
  ASSERT_TRUE(machine.ok());
  auto parts = machine.Parts();
  const std::string app = "Kelvra Legacy " + platform::RandomHex(4).value();

  const fs::path uninstaller = machine.root() / "Old Kelvra" / "uninstall.sh";
  fs::create_directories(uninstaller.parent_path());
  const fs::path record = machine.root() / "uninstalled.txt";
  std::ofstream(uninstaller) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\n";
  fs::permissions(uninstaller, fs::perms::owner_all);
  machine.AddLegacyInstall(platform::Hive::kCurrentUser, "{legacy}", app + " 2.3.4", "2.3.4",
                           "\"" + uninstaller.string() + "\" /S");
  EXPECT_EQ(parts.machine.installedApps->IsAppInstalledByName(app),
            (windows_utils::InstallState{.installed = true, .version = "2.3.4", .kind = "exe"}));

  const fs::path exe = machine.root() / (app + ".exe");
  fs::copy_file("/bin/sleep", exe);
  kelvra::testing::ChildProcess running({exe.string(), "60"});
  kelvra::testing::RecordingStep stop;
  windows_utils::StopAppIfRunning(parts.machine.processes, app, stop);
  EXPECT_EQ(running.Wait(), 128 + 9) << "ended by SIGKILL";
  const auto reports = stop.Reports();
  EXPECT_NE(std::find(reports.begin(), reports.end(),
                      "message desktopWindowsInstaller.status.waitingForExit {\"pid\":\"" +
                          std::to_string(running.Pid()) + "\"}"),
            reports.end());
  EXPECT_EQ(stop.State(), checklist::StepSuccess);

  kelvra::testing::RecordingStep uninstall;
  ASSERT_TRUE(windows_utils::UninstallWin32AppIfInstalled(parts.machine.registry, parts.machine.launcher, app, &uninstall)
                  .has_value());
  std::ifstream in(record);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "/S\n");
  EXPECT_EQ(uninstall.State(), checklist::StepSuccess);
}

}  // namespace
}  // namespace kelvra::ui::testing

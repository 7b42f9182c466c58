// The test machine itself: the emulator is the PowerShell found on PATH and its store is the
// simulated registry, so what it installs is what discovery sees.
#include "ui/simulated_machine.h"

#include "installer_utils/package_install.h"
#include "support/recording_step.h"

namespace kelvra::ui::testing {
namespace {

TEST(SimulatedMachineTest, PackagesTheEmulatorAddsAreSeenByDiscovery) {
  SimulatedMachine machine;
  ASSERT_TRUE(machine.ok());
  auto parts = machine.Parts();
  EXPECT_EQ(parts.installedApps->IsAppInstalledByName("Kelvra"), windows_utils::InstallState{});

  const std::string url = machine.ServeFile("kelvra.msix", PackageDocument("Kelvra.Desktop", "2.3.5.0", "Kelvra"));
  kelvra::testing::RecordingStep step;
  ASSERT_TRUE(installer_utils::InstallMSIXFromURL(parts.context, url, "Kelvra", step, *parts.powershell).has_value());
  parts.installedApps->InvalidateInstalledMSIXes();
  EXPECT_EQ(parts.installedApps->IsAppInstalledByName("Kelvra"),
            (windows_utils::InstallState{.installed = true, .version = "2.3.5", .kind = "msix"}));
}

}  // namespace
}  // namespace kelvra::ui::testing

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/sim_registry.h"
#include "support/captured_log.h"
#include "support/sim_registry_damage.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "windows_utils/installed_apps.h"

using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// An app's state from the AppModel package repository and the uninstall list of a simulated registry.
// Every case has a package with a literal name, so PowerShell is never asked.
class InstalledAppLookupTest : public ::testing::Test {
 protected:
  InstalledAppLookupTest() { Reset(); }

  // Empty uninstall lists in both hives and one package of another app.
  void Reset() {
    std::filesystem::remove(file_);
    Edit([](platform::SimRegistryWriter& w) {
      w.CreateKey(platform::Hive::kCurrentUser, kUninstallKey);
      w.CreateKey(platform::Hive::kLocalMachine, kUninstallKey);
    });
    AddPackage("Other.App_1.0.0.0_x64__1a2b3c4d5e6f7", "Other App");
    apps_.InvalidateInstalledMSIXes();
  }
  void Edit(const std::function<void(platform::SimRegistryWriter&)>& edit) {
    auto writer = platform::SimRegistryWriter::Load(file_);
    ASSERT_THAT(writer, IsOk());
    edit(*writer);
    ASSERT_TRUE(writer->Save().has_value());
  }
  void AddPackage(std::string_view fullName, std::string_view displayName) {
    Edit([&](platform::SimRegistryWriter& w) {
      w.SetString(platform::Hive::kCurrentUser,
                  std::string(kAppModelPackagesKey) + "\\" + std::string(fullName), "DisplayName",
                  displayName);
    });
  }
  void AddLegacy(std::string_view subkey, std::string_view displayName, std::string_view displayVersion) {
    Edit([&](platform::SimRegistryWriter& w) {
      const std::string key = std::string(kUninstallKey) + "\\" + std::string(subkey);
      w.SetString(platform::Hive::kCurrentUser, key, "DisplayName", displayName);
      w.SetString(platform::Hive::kCurrentUser, key, "DisplayVersion", displayVersion);
      w.SetString(platform::Hive::kCurrentUser, key, "UninstallString", "C:\\Kelvra\\uninstall.exe");
    });
  }

  kelvra::testing::TempDir tmp_{"kelvra-app-lookup"};
  const std::string file_ = (tmp_ / "registry.json").string();
  std::unique_ptr<platform::Registry> registry_ = platform::NewFileRegistry(file_);
  PowerShellRunner powershell_{platform::DefaultProcessLauncher()};
  InstalledApps apps_{*registry_, powershell_};
  kelvra::testing::CapturedLog log_;
};

TEST_F(InstalledAppLookupTest, ReportsTheOlderOfALegacyInstallAndAPackage) {
  struct Case {
    const char* legacyVersion;  // null: no legacy entry
    const char* packageName;    // full name of the app's package; null: none
    InstallState want;
  };
  const Case cases[] = {
      {nullptr, nullptr, {false, "", ""}},
      {"2.3.4", nullptr, {true, "2.3.4", "exe"}},
      {nullptr, "Kelvra.Desktop_2.3.5.0_x64__1a2b3c4d5e6f7", {true, "2.3.5", "msix"}},
      {"2.3.4", "Kelvra.Desktop_2.3.5.0_x64__1a2b3c4d5e6f7", {true, "2.3.4", "exe"}},
      {"2.3.4", "Kelvra.Desktop_2.3.3.0_x64__1a2b3c4d5e6f7", {true, "2.3.3", "msix"}},
      {"2.3.4.1", "Kelvra.Desktop_2.3.3.0_x64__1a2b3c4d5e6f7", {true, "2.3.4.1", "exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.legacyVersion ? c.legacyVersion : "-") + " / " +
                 (c.packageName ? c.packageName : "-"));
    Reset();
    if (c.packageName) AddPackage(c.packageName, "Kelvra");
    if (c.legacyVersion) AddLegacy("Kelvra", std::string("Kelvra ") + c.legacyVersion, c.legacyVersion);
    EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra"), c.want);
  }
}

TEST_F(InstalledAppLookupTest, NamesMatchExactlyAndTheUninstallListIsReadEveryTime) {
  AddPackage("Kelvra.Desktop_2.3.5.0_x64__1a2b3c4d5e6f7", "Kelvra");
  EXPECT_EQ(apps_.IsAppInstalledByName("kelvra"), (InstallState{false, "", ""}));
  EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra"), (InstallState{true, "2.3.5", "msix"}));

  // A legacy install shows up at once; a package installed meanwhile waits for the cache to be dropped.
  AddLegacy("{1B2C}", "Kelvra 2.3.4", "2.3.4");
  AddPackage("Kelvra.Calendar_1.0.0.0_x64__1a2b3c4d5e6f7", "Kelvra Calendar");
  EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra"), (InstallState{true, "2.3.4", "exe"}));
  EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra Calendar"), (InstallState{false, "", ""}));
  apps_.InvalidateInstalledMSIXes();
  EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra Calendar"), (InstallState{true, "1.0.0", "msix"}));
}

TEST_F(InstalledAppLookupTest, AnUninstallListFailingPartWayIsSearchedAsFarAsItWasRead) {
  AddLegacy("Kelvra", "Kelvra 2.3.4", "2.3.4");
  AddLegacy("Damaged", "Damaged 1.0", "1.0");
  AddLegacy("Calendar", "Kelvra Calendar 1.0.0", "1.0.0");
  ASSERT_TRUE(kelvra::testing::DamageSimRegistryKey(file_, "HKCU", std::string(kUninstallKey) + "\\Damaged"));

  EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra"), (InstallState{true, "2.3.4", "exe"}));
  EXPECT_EQ(apps_.IsAppInstalledByName("Kelvra Calendar"), (InstallState{false, "", ""}));
  EXPECT_TRUE(log_.Contains("Error enumerating uninstall subkeys: simulated registry: subkey \"Damaged\" is not a key record"));
}

}  // namespace
}  // namespace kelvra::windows_utils

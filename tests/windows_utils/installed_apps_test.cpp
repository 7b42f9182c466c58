#include "windows_utils/installed_apps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "platform/sim_registry.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/sim_registry_damage.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "windows_utils/powershell_script.h"
#include "windows_utils/powershell_standin.h"

using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Apps = std::vector<InstalledMSIXApp>;

// The longest a test waits in real time for something that should happen at once.
constexpr auto kLimit = 20s;

constexpr const char* kFallbackNotice =
    "AppModel package registry returned nothing; falling back to Get-AppxPackage";

std::string PackagesSubkey(std::string_view fullName) {
  return std::string(kAppModelPackagesKey) + "\\" + std::string(fullName);
}

std::string ManifestWithName(std::string_view displayName) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Properties><DisplayName>)" +
         std::string(displayName) + "</DisplayName></Properties>\n</Package>\n";
}

// A simulated registry file, the PowerShell stand-in first on PATH, set to count its runs and print
// listing.json, and the debug log captured.
class InstalledAppsTest : public ::testing::Test {
 protected:
  InstalledAppsTest() {
    WriteListing("[]");
    InstallFakePowerShell(0);
  }

  void InstallFakePowerShell(int exitCode) {
    standin_.AnswerEveryRunWith("append " + kelvra::testing::Utf8(tmp_ / "runs.txt") + " run\n" +  //
                                "cat " + kelvra::testing::Utf8(tmp_ / "listing.json") + "\n" +   //
                                "exit " + std::to_string(exitCode) + "\n");
  }
  void WriteListing(std::string_view json) { std::ofstream(tmp_ / "listing.json", std::ios::binary) << json; }

  int PowerShellRuns() const {
    std::ifstream in(tmp_ / "runs.txt");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // The script of the last run, decoded from its encoded-command argument.
  std::string LastScript() const {
    const auto args = standin_.RecordedArgs();
    const std::string last = args.empty() ? "" : args.back();
    auto script = decodePSEncodedCommand(last);
    return script ? *script : "<undecodable: " + last + ">";
  }

  void EditRegistry(const std::function<void(platform::SimRegistryWriter&)>& edit) {
    auto writer = platform::SimRegistryWriter::Load(RegistryFile());
    ASSERT_THAT(writer, IsOk());
    edit(*writer);
    ASSERT_TRUE(writer->Save().has_value());
  }
  void AddPackage(std::string_view fullName, std::string_view displayName) {
    EditRegistry([&](platform::SimRegistryWriter& w) {
      w.SetString(platform::Hive::kCurrentUser, PackagesSubkey(fullName), "DisplayName", displayName);
    });
  }

  // A package folder with an AppxManifest.xml holding `manifest`.
  std::string PackageFolder(std::string_view name, std::string_view manifest) {
    const fs::path dir = tmp_ / "apps" / name;
    fs::create_directories(dir);
    std::ofstream(dir / "AppxManifest.xml", std::ios::binary) << manifest;
    return kelvra::testing::Utf8(dir);
  }

  std::string RegistryFile() const { return kelvra::testing::Utf8(tmp_ / "registry.json"); }

  kelvra::testing::TempDir tmp_{"kelvra-installed-apps"};
  kelvra::testing::PowerShellStandIn standin_{tmp_.path()};
  kelvra::testing::CapturedLog log_;
  std::unique_ptr<platform::Registry> registry_ = platform::NewFileRegistry(RegistryFile());
  PowerShellRunner powershell_{platform::DefaultProcessLauncher()};
  InstalledApps apps_{*registry_, powershell_};
};

TEST_F(InstalledAppsTest, RegistryListsPackagesWithLiteralNamesInEnumerationOrder) {
  EditRegistry([](platform::SimRegistryWriter& w) {
    const auto cu = platform::Hive::kCurrentUser;
    w.SetString(cu, PackagesSubkey("Kelvra.Desktop_2.3.4.0_x64__1a2b3c4d5e6f7"), "DisplayName", "Kelvra");
    w.SetString(cu, PackagesSubkey("Resource.App_1.0.0.0_x64__1a2b3c4d5e6f7"), "DisplayName",
                "@{Resource.App_1.0.0.0_x64__1a2b3c4d5e6f7?ms-resource://Resource.App/Resources/AppName}");
    w.SetString(cu, PackagesSubkey("Example.App_10.0.1.0_neutral__1a2b3c4d5e6f7"), "DisplayName",
                "Example App");
    w.CreateKey(cu, PackagesSubkey("NoName.App_1.0.0.0_x64__1a2b3c4d5e6f7"));
    w.SetString(cu, PackagesSubkey("Empty.App_1.0.0.0_x64__1a2b3c4d5e6f7"), "DisplayName", "");
    w.SetDword(cu, PackagesSubkey("Number.App_1.0.0.0_x64__1a2b3c4d5e6f7"), "DisplayName", 7);
    w.SetString(cu, PackagesSubkey("Expand.App_4.5.6.7_x64__1a2b3c4d5e6f7"), "DisplayName", "%Expand% App",
                true);
    w.SetString(cu, PackagesSubkey("PlainName"), "DisplayName", "Plain App");
  });
  EXPECT_THAT(apps_.listInstalledMSIXes(),
              ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}, InstalledMSIXApp{"Example App", "10.0.1"},
                          InstalledMSIXApp{"%Expand% App", "4.5.6"}, InstalledMSIXApp{"Plain App", ""}));
  EXPECT_EQ(PowerShellRuns(), 0);
  EXPECT_THAT(log_.Records(), IsEmpty());
}

TEST_F(InstalledAppsTest, AnEnumerationFailingPartWayKeepsThePackagesReadBeforeIt) {
  AddPackage("Kelvra.Desktop_2.3.4.0_x64__1a2b3c4d5e6f7", "Kelvra");
  AddPackage("Damaged.App_1.0.0.0_x64__1a2b3c4d5e6f7", "Damaged App");
  AddPackage("Kelvra.Calendar_1.0.0.0_x64__1a2b3c4d5e6f7", "Kelvra Calendar");
  ASSERT_TRUE(kelvra::testing::DamageSimRegistryKey(RegistryFile(), "HKCU",
                                                    PackagesSubkey("Damaged.App_1.0.0.0_x64__1a2b3c4d5e6f7")));
  EXPECT_THAT(apps_.listInstalledMSIXes(), ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}));
  EXPECT_EQ(PowerShellRuns(), 0);
  EXPECT_THAT(log_.RecordWith("Error enumerating AppModel packages: "),
              ::testing::AllOf(::testing::StartsWith("ERROR installed_apps.cpp:"),
                               HasSubstr("subkey \"Damaged.App_1.0.0.0_x64__1a2b3c4d5e6f7\" is not a key record")));
}

TEST_F(InstalledAppsTest, WithoutALiteralNameInTheRegistryPowerShellListsThePackages) {
  AddPackage("Resource.App_1.0.0.0_x64__1a2b3c4d5e6f7", "@{Resource.App?ms-resource://Resource.App/AppName}");
  const std::string kelvra = PackageFolder("kelvra", ManifestWithName("Kelvra"));
  const std::string prefixed = PackageFolder(
      "prefixed", R"(<m:Package xmlns:m="urn:m"><m:Properties><m:DisplayName>Kelvra Calendar</m:DisplayName>)"
                  R"(</m:Properties></m:Package>)");
  const std::string broken = PackageFolder("broken", "<Package><Properties><DisplayName>Broken");
  const std::string resource = PackageFolder("resource", ManifestWithName("ms-resource:AppName"));
  WriteListing(
      R"([{"Name":"Kelvra.Desktop","Version":"2.3.4.0","InstallLocation":)" + base::JsonQuote(kelvra) + "}," +
      R"({"name":"Kelvra.Calendar","version":"1.2.3.4","installlocation":)" + base::JsonQuote(prefixed) +
      "}," + R"({"Name":"Broken.App","Version":"5.0.0.0","InstallLocation":)" + base::JsonQuote(broken) +
      "}," + R"({"Name":"Resource.App","Version":"1.0","InstallLocation":)" + base::JsonQuote(resource) +
      "}," + R"({"Name":"Framework","Version":"9.9.9.9","InstallLocation":null},)" +
      R"({"Name":"Gone","Version":"1.0.0.0","InstallLocation":)" + base::JsonQuote(kelvra::testing::Utf8(tmp_ / "gone")) +
      "}]");

  EXPECT_THAT(apps_.listInstalledMSIXes(),
              ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}, InstalledMSIXApp{"Kelvra Calendar", "1.2.3"},
                          InstalledMSIXApp{"", "5.0.0"}, InstalledMSIXApp{"ms-resource:AppName", "1.0"},
                          InstalledMSIXApp{"", "9.9.9"}, InstalledMSIXApp{"", "1.0.0"}));
  EXPECT_EQ(PowerShellRuns(), 1);
  EXPECT_EQ(LastScript(), kListAppxPackagesScript);
  EXPECT_THAT(log_.RecordWith(kFallbackNotice), ::testing::StartsWith("INFO installed_apps.cpp:"));
  EXPECT_EQ(log_.Records().size(), 1u);
}

TEST_F(InstalledAppsTest, UnreadableRegistryIsLoggedAndFallsBackToPowerShell) {
  // No registry file at all: the repository key cannot be opened.
  WriteListing(R"([{"Name":"Kelvra.Desktop","Version":"2.3.4.0","InstallLocation":)" +
               base::JsonQuote(PackageFolder("kelvra", ManifestWithName("Kelvra"))) + "}]");
  EXPECT_THAT(apps_.listInstalledMSIXes(), ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}));
  const std::string opening = log_.RecordWith("Error opening AppModel package registry: ");
  EXPECT_THAT(opening, ::testing::StartsWith("ERROR installed_apps.cpp:"));
  EXPECT_THAT(log_.RecordWith(kFallbackNotice), ::testing::StartsWith("INFO "));
}

TEST_F(InstalledAppsTest, AFailedOrUndecodableListingGivesNoPackagesAndAnErrorLine) {
  struct Case {
    std::string output;
    int exitCode;
    std::string record;
  };
  const Case cases[] = {
      // Exactly one package: PowerShell prints a bare object, not an array.
      {R"({"Name":"Kelvra.Desktop","Version":"2.3.4.0","InstallLocation":"C:\\k"})", 0,
       "Error unmarshaling json: json: cannot unmarshal object"},
      {"", 0, "Error unmarshaling json: "},
      {R"([{"Name":"a","Version":2}])", 0, "Error unmarshaling json: json: cannot unmarshal number 2"},
      {"Get-AppxPackage : Access is denied.", 0, "Error unmarshaling json: "},
      {"[]", 1, "Error calling powershell: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    WriteListing(c.output);
    InstallFakePowerShell(c.exitCode);
    const int runsBefore = PowerShellRuns();
    const auto before = log_.Records().size();
    EXPECT_THAT(apps_.listInstalledMSIXesFromPowershell(), IsEmpty());
    EXPECT_EQ(PowerShellRuns(), runsBefore + 1);
    const auto records = log_.Records();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_THAT(records.back(), ::testing::StartsWith("ERROR installed_apps.cpp:"));
    EXPECT_THAT(records.back(), HasSubstr(c.record));
  }
}

TEST_F(InstalledAppsTest, HundredsOfPackagesKeepTheListingOrder) {
  constexpr int kPackages = 300;
  std::string listing = "[";
  Apps want;
  for (int i = 0; i < kPackages; ++i) {
    const std::string name = "App " + std::to_string(i);
    // Every seventh package has no manifest and keeps its place with an empty name.
    const std::string folder =
        i % 7 == 3 ? kelvra::testing::Utf8(tmp_ / "none") : PackageFolder(std::to_string(i), ManifestWithName(name));
    listing += (i ? "," : "") + std::string(R"({"Name":"P)") + std::to_string(i) + R"(","Version":"1.)" +
               std::to_string(i) + R"(.0.0","InstallLocation":)" + base::JsonQuote(folder) + "}";
    want.push_back({i % 7 == 3 ? "" : name, "1." + std::to_string(i) + ".0"});
  }
  WriteListing(listing + "]");
  EXPECT_EQ(apps_.listInstalledMSIXesFromPowershell(), want);
}

TEST_F(InstalledAppsTest, TheCacheHoldsTheListUntilInvalidated) {
  AddPackage("Kelvra.Desktop_2.3.4.0_x64__1a2b3c4d5e6f7", "Kelvra");
  const auto load = [this] { return apps_.listInstalledMSIXes(); };
  EXPECT_THAT(apps_.cachedMSIXes(load), ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}));

  // Installed meanwhile: unseen until the cache is dropped.
  AddPackage("Kelvra.Calendar_1.0.0.0_x64__1a2b3c4d5e6f7", "Kelvra Calendar");
  EXPECT_THAT(apps_.cachedMSIXes(load), ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}));
  apps_.InvalidateInstalledMSIXes();
  EXPECT_THAT(apps_.cachedMSIXes(load),
              ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}, InstalledMSIXApp{"Kelvra Calendar", "1.0.0"}));
  EXPECT_EQ(PowerShellRuns(), 0);
}

TEST_F(InstalledAppsTest, AnEmptyListIsCachedToo) {
  // Neither listing finds a package: PowerShell runs once, not on every question.
  const auto load = [this] { return apps_.listInstalledMSIXes(); };
  EXPECT_THAT(apps_.cachedMSIXes(load), IsEmpty());
  EXPECT_THAT(apps_.cachedMSIXes(load), IsEmpty());
  EXPECT_EQ(PowerShellRuns(), 1);
  apps_.InvalidateInstalledMSIXes();
  EXPECT_THAT(apps_.cachedMSIXes(load), IsEmpty());
  EXPECT_EQ(PowerShellRuns(), 2);
}

TEST_F(InstalledAppsTest, ConcurrentFirstCallersWaitForOneLoad) {
  constexpr int kCallers = 8;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  std::atomic<int> loads{0};
  // The first load holds on until every caller has started, so the others meet it mid-load.
  const MSIXLoader loader = [&] {
    loads.fetch_add(1);
    std::unique_lock lk(mu);
    cv.wait_for(lk, kLimit, [&] { return release; });
    return Apps{{"Kelvra", "2.3.4"}};
  };
  std::vector<Apps> got(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        {
          std::lock_guard lk(mu);
          ++started;
        }
        cv.notify_all();
        got[i] = apps_.cachedMSIXes(loader);
      });
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, kLimit, [&] { return started == kCallers; }));
    release = true;
    lk.unlock();
    cv.notify_all();
  }
  EXPECT_EQ(loads.load(), 1);
  for (const auto& apps : got) EXPECT_THAT(apps, ElementsAre(InstalledMSIXApp{"Kelvra", "2.3.4"}));
}

}  // namespace
}  // namespace kelvra::windows_utils

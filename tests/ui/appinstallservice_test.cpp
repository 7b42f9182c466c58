// The install service's simple page methods: placeholder rows, their JSON form, window sizing,
// the live-status overlay, the title, and the methods bound to the bridge.
#include "ui/appinstallservice.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "i18n/message.h"
#include "platform/sim_registry.h"
#include "support/fake_host.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "ui/idle_machine.h"

namespace kelvra::ui {
namespace {

using Json = nlohmann::ordered_json;

// Records what the service does to its window.
class FakeWindow final : public shell::Window {
 public:
  shell::Bounds GetBounds() const override { return bounds; }
  void SetBounds(const shell::Bounds& b) override {
    bounds = b;
    calls.push_back("SetBounds " + std::to_string(b.x) + "," + std::to_string(b.y) + " " +
                    std::to_string(b.width) + "x" + std::to_string(b.height));
  }
  void Centre() override { calls.push_back("Centre"); }
  void SetTitle(const std::string& title) override { calls.push_back("SetTitle " + title); }
  void Focus() override { calls.push_back("Focus"); }

  shell::Bounds bounds{352, 452, 575, 120};
  std::vector<std::string> calls;
};

using kelvra::testing::ReadFileText;

TEST(DefaultIcon, IsThePagesOwnIconAsADataUri) {
  const std::string png = ReadFileText(std::string(KELVRA_SOURCE_DIR) + "/frontend/public/appicon.png");
  ASSERT_FALSE(png.empty());
  EXPECT_EQ(DefaultIconDataURI(), "data:image/png;base64," + base::EncodeBase64(png));
}

TEST(WindowTitle, IsTheLocalisedTitleWithTheEnvironmentMark) {
  struct Case {
    std::string locale, environment, title;
  };
  const std::string ja = i18n::Message("ja-JP", "desktopWindowsInstaller.window.title");
  ASSERT_NE(ja, "Install Kelvra Apps");
  const std::vector<Case> cases = {
      {"en-US", "prod", "Install Kelvra Apps"},
      {"en-US", "stg", "Install Kelvra Apps Stg"},
      {"en-US", "dev", "Install Kelvra Apps Dev"},
      {"en-US", "Dev", "Install Kelvra Apps"},
      {"ja-JP", "dev", ja + " Dev"},
  };
  for (const auto& c : cases) EXPECT_EQ(windowTitle(c.locale, c.environment), c.title) << c.environment;
}

TEST(AvailableAppsJson, KeepsKeyOrderAndLeavesOutEmptyParams) {
  AppInstallationStatus status;
  status.isInstalled = true;
  status.currentVersion = "v1.2.0";
  status.statusMessageKey = "desktopWindowsInstaller.status.downloadProgress";
  status.installationStatus = "InProgress";
  status.installationPercentage = 42;
  EXPECT_EQ(base::ToJson(Json(status)),
            R"({"isInstalled":true,"currentVersion":"v1.2.0","nextVersion":"","canUpgrade":false,"canOpen":false,)"
            R"("statusMessageKey":"desktopWindowsInstaller.status.downloadProgress","installationStatus":"InProgress",)"
            R"("installationPercentage":42})");
  status.statusMessageParams = Json::object();
  EXPECT_EQ(Json(status).count("statusMessageParams"), 0u);
  status.statusMessageParams = {{"downloaded", 3}, {"total", 10}};
  EXPECT_EQ(base::ToJson(Json(status)["statusMessageParams"]), R"({"downloaded":3,"total":10})");

  AppInstallationStatusUpdateEvent event{"Kelvra", status};
  EXPECT_EQ(base::ToJson(Json(event)).substr(0, 58), R"({"appName":"Kelvra","installationStatus":{"isInstalled":tr)");
  AvailableApps none{"t", "error", "Couldn’t load", std::nullopt};
  EXPECT_EQ(base::ToJson(Json(none)), R"({"title":"t","status":"error","errorMessage":"Couldn’t load","apps":null})");
}

TEST(GetInitialApps, AnswersPlaceholderRowsAndSizesTheWindowOnce) {
  testing::IdleMachine machine;
  // Both built-in rows.
  AppInstallService service(machine.Parts("dev", HostSettings{.uiLocale = "en-US", .arm64 = false}));
  auto window = std::make_shared<FakeWindow>();
  service.SetWindow(window);

  const std::string icon = DefaultIconDataURI();
  const std::string expected =
      R"({"title":"Install Kelvra Apps Dev","status":"loading","errorMessage":"","apps":[)"
      R"({"appName":"Kelvra Dev","appByline":"","appBylineKey":"desktopWindowsInstaller.apps.kelvra.byline",)"
      R"("iconSrc":")" + icon + R"(","appInstallationStatus":null,"installByDefault":false},)"
      R"({"appName":"Kelvra Calendar","appByline":"","appBylineKey":"desktopWindowsInstaller.apps.calendar.byline",)"
      R"("iconSrc":")" + icon + R"(","appInstallationStatus":null,"installByDefault":false}]})";
  EXPECT_EQ(base::ToJson(Json(service.GetInitialApps())), expected);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"SetBounds 352,452 575x284", "Centre",
                                                     "SetTitle Install Kelvra Apps Dev", "Focus"}));

  // Later calls resize only when the height changes, and never centre or title again.
  window->calls.clear();
  service.GetInitialApps();
  EXPECT_TRUE(window->calls.empty());
  service.sizeWindowForApps(1);
  service.sizeWindowForApps(0);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"SetBounds 352,452 575x242", "SetBounds 352,452 575x200"}));
}

TEST(GetInitialApps, OnArm64LeavesOutTheX64OnlyRowAndTitlesInTheGivenLocale) {
  testing::IdleMachine machine;
  AppInstallService service(machine.Parts("stg", HostSettings{.uiLocale = "ja-JP", .arm64 = true}));
  auto window = std::make_shared<FakeWindow>();
  service.SetWindow(window);
  const std::string title = windowTitle("ja-JP", "stg");
  EXPECT_EQ(service.WindowTitle(), title);
  auto answer = service.GetInitialApps();
  EXPECT_EQ(answer.title, title);
  ASSERT_TRUE(answer.apps);
  ASSERT_EQ(answer.apps->size(), 1u);
  EXPECT_EQ((*answer.apps)[0].appName, "Kelvra Stg");
  EXPECT_EQ(window->calls, (std::vector<std::string>{"SetBounds 352,452 575x242", "Centre", "SetTitle " + title, "Focus"}));
}

TEST(GetInitialApps, WithoutAnEnvironmentEntryHasNoRowsAndLeavesTheWindowAlone) {
  testing::IdleMachine machine;
  AppInstallService service(machine.Parts("nowhere", HostSettings{}));
  auto window = std::make_shared<FakeWindow>();
  service.SetWindow(window);
  EXPECT_EQ(base::ToJson(Json(service.GetInitialApps())), R"({"title":"","status":"loading","errorMessage":"","apps":null})");
  EXPECT_TRUE(window->calls.empty());
  AppInstallService windowless(machine.Parts("dev", HostSettings{}));
  EXPECT_EQ(windowless.GetInitialApps().apps->size(), 2u);  // no window: nothing to size
}

TEST(OverlayLiveStatus, SharesTheLiveRecordAndLeavesOtherRowsAlone) {
  testing::IdleMachine machine;
  AppInstallService service(machine.Parts("dev", HostSettings{}));
  AppInstallationStatus running;
  running.installationStatus = "InProgress";
  running.installationPercentage = 10;
  auto live = std::make_shared<StatusRecord>(running);
  service.storeLiveStatus("Kelvra Dev", live);

  auto answer = service.GetInitialApps();
  ASSERT_TRUE(answer.apps);
  EXPECT_EQ((*answer.apps)[0].appInstallationStatus, live);
  EXPECT_EQ((*answer.apps)[1].appInstallationStatus, nullptr);
  // The row shows later reports of the live record.
  live->Update([](AppInstallationStatus& s) { s.installationPercentage = 55; });
  EXPECT_EQ(Json(*answer.apps)[0]["appInstallationStatus"]["installationPercentage"], 55);
}

// What the host says reaches the page as it was read, whatever the machine running the test says.
TEST(HostSettings, AreReadFromTheGivenHostAndRegistry) {
  const kelvra::testing::TempDir dir("kelvra-host-settings");
  const std::string light = (dir / "light.json").string(), dark = (dir / "dark.json").string();
  const char* theme = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  for (const auto& [path, value] : {std::pair{light, 1u}, std::pair{dark, 0u}}) {
    auto w = platform::SimRegistryWriter::Load(path);
    ASSERT_TRUE(w);
    w->SetDword(platform::Hive::kCurrentUser, theme, "AppsUseLightTheme", value);
    ASSERT_TRUE(w->Save().has_value());
  }
  struct {
    const char* name;
    std::string override_locale;
    platform::Machine machine;
    std::string registry;
    HostSettings want;
  } cases[] = {
      {"override, light, x64", "he_IL", platform::Machine::kAmd64, light, {"he-IL", false, false}},
      {"UI language, dark, arm64", "", platform::Machine::kArm64, dark, {"fi-FI", true, true}},
  };
  for (const auto& c : cases) {
    kelvra::testing::FakeHost host;
    host.env["KELVRA_INSTALLER_LOCALE"] = c.override_locale;
    host.ui_languages = std::vector<std::string>{"fi"};
    host.machine = c.machine;
    const HostSettings got = ReadHostSettings(host, *platform::NewFileRegistry(c.registry));
    EXPECT_EQ(got.uiLocale, c.want.uiLocale) << c.name;
    EXPECT_EQ(got.darkMode, c.want.darkMode) << c.name;
    EXPECT_EQ(got.arm64, c.want.arm64) << c.name;
  }
}

TEST(Bindings, ThePageReachesTheSevenMethodsWithCheckedArguments) {
  testing::IdleMachine machine;
  AppInstallService service(machine.Parts("dev", HostSettings{.uiLocale = "he-IL", .darkMode = true}));
  shell::Dispatcher bridge;
  service.BindTo(bridge);
  auto call = [&](const std::string& message) {
    std::promise<std::string> reply;
    bridge.HandleMessage(message, [&](std::string text) { reply.set_value(std::move(text)); });
    return reply.get_future().get();
  };
  EXPECT_EQ(call(R"({"id":1,"method":"GetUILocale","args":[]})"), R"({"id":1,"result":"he-IL"})");
  EXPECT_EQ(call(R"({"id":2,"method":"IsDarkMode","args":[]})"), R"({"id":2,"result":true})");
  EXPECT_EQ(call(R"({"id":3,"method":"GetInitialApps","args":[]})"),
            R"({"id":3,"result":)" + base::ToJson(Json(service.GetInitialApps())) + "}");
  EXPECT_EQ(call(R"({"id":4,"method":"GetInitialApps","args":[1]})"),
            R"({"id":4,"error":"GetInitialApps takes 0 argument(s), got 1"})");
  // Before the list has loaded, installing, pausing and opening do nothing and opening says why.
  EXPECT_EQ(call(R"({"id":5,"method":"InstallOrUpgradeAppByName","args":["Kelvra Dev","single_app"]})"),
            R"({"id":5,"result":null})");
  EXPECT_EQ(call(R"({"id":6,"method":"PauseInstallation","args":["Kelvra Dev"]})"), R"({"id":6,"result":null})");
  EXPECT_NE(call(R"({"id":7,"method":"LaunchApp","args":["Kelvra Dev"]})").find(R"("error":)"), std::string::npos);
  EXPECT_EQ(call(R"({"id":8,"method":"InstallOrUpgradeAppByName","args":["Kelvra Dev"]})"),
            R"({"id":8,"error":"InstallOrUpgradeAppByName takes 2 argument(s), got 1"})");
  EXPECT_NE(call(R"({"id":9,"method":"LaunchApp","args":[7]})").find(R"("error":)"), std::string::npos);
  EXPECT_EQ(call(R"({"id":10,"method":"Uninstall","args":[]})"), R"({"id":10,"error":"unknown method \"Uninstall\""})");
}

}  // namespace
}  // namespace kelvra::ui

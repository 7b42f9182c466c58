#include <gtest/gtest.h>

#include "channels/online.h"
#include "config/config.h"

namespace kelvra::channels {
namespace {

TEST(EnvironmentTableTest, ThreeEntriesWithTheirDefaultAppsAndRows) {
  struct Case {
    const char* env;
    const char* app;
    const char* id;
  } cases[] = {{"prod", "Kelvra", "kelvra.id"}, {"dev", "Kelvra Dev", "kelvra.dev.id"}, {"stg", "Kelvra Stg", "kelvra.stg.id"}};
  EXPECT_EQ(Environments().size(), 3u);
  for (const auto& c : cases) {
    auto e = LookupEnvironment(c.env);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->BaseApiUrl, config::ServiceHost(c.env));
    EXPECT_EQ(e->DefaultAppToInstall.Name, c.app);
    EXPECT_EQ(e->DefaultAppToInstall.AppId, c.id);
    EXPECT_EQ(e->DefaultAppToInstall.DownloadUrls.at("amd64").UrlPath, "/desktop/windows-msix/download/");
    EXPECT_EQ(e->DefaultAppToInstall.DownloadUrls.at("arm64").UrlPath, "/desktop/windows-msix-arm/download/");
    std::vector<BootstrapApp> x64 = {{c.app, "desktopWindowsInstaller.apps.kelvra.byline", false},
                                     {"Kelvra Calendar", "desktopWindowsInstaller.apps.calendar.byline", true}};
    EXPECT_EQ(e->GetBootstrapApps(false), x64);
    EXPECT_EQ(e->GetBootstrapApps(true), std::vector<BootstrapApp>{x64[0]});
  }
  EXPECT_EQ(LookupEnvironment("Prod"), nullptr);
  EXPECT_EQ(LookupEnvironment(""), nullptr);
}

TEST(EnvironmentTableTest, GetBootstrapAppsReturnsAFreshList) {
  auto e = LookupEnvironment("prod");
  auto rows = e->GetBootstrapApps(false);
  rows.clear();
  EXPECT_EQ(e->GetBootstrapApps(false).size(), 2u);
}

}  // namespace
}  // namespace kelvra::channels

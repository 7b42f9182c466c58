#include <gtest/gtest.h>

#include "config/config.h"

namespace kelvra::config {
namespace {

TEST(BuildSettingsTest, ParseBuildInfo) {
  struct Case {
    const char* info;
    const char* env;
    const char* version;
  } cases[] = {
      {"", "dev", "0.0.0"},
      {"prod,26.48.3023+msix", "prod", "26.48.3023+msix"},
      {"stg,1.2.3,extra", "stg", "1.2.3"},
      {" prod , 1 ", " prod ", " 1 "},  // taken exactly as written
      {"dev,", "dev", ""},
  };
  for (const auto& c : cases) {
    auto s = ParseBuildInfo(c.info);
    ASSERT_TRUE(s.has_value()) << c.info;
    EXPECT_EQ(s->environment, c.env) << c.info;
    EXPECT_EQ(s->version, c.version) << c.info;
  }
  EXPECT_FALSE(ParseBuildInfo("prod").has_value());
}

TEST(BuildSettingsTest, ThisBuildsSettingsAreConsistent) {
  EXPECT_FALSE(ServiceHost(Environment()).empty());
  EXPECT_EQ(ServiceHost("qa"), "");
  EXPECT_EQ(AnalyticsProjectKey().empty(), false);
  EXPECT_EQ(AutoInstallEnabled(), !AutoInstallDefaultApp().empty());
}

}  // namespace
}  // namespace kelvra::config

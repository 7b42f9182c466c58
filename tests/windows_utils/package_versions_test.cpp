/*
 * Tests the version helpers. One cuts a version to its first three dot-separated parts. One takes
 * the version from a package full name's second underscore-separated piece. isOlderVersion
 * compares relaxed semantic versions, and chooseInstall picks which of a legacy and a package
 * install to report.
 */
#include "windows_utils/package_versions.h"

#include <gtest/gtest.h>

namespace kelvra::windows_utils {
namespace {

TEST(PackageVersionsTest, ThreeComponentVersionCutsAfterTheThirdPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"2.3.4.0", "2.3.4"}, {"10.0.1.0", "10.0.1"}, {"1.2.3.4.5", "1.2.3"},
      {"1.2.3", "1.2.3"},   {"1.2", "1.2"},         {"", ""},
      {"1...", "1.."},      {"a.b.c.d", "a.b.c"},
  };
  // Text up to the third dot is kept, and fewer parts pass unchanged. Parts need not be numbers,
  // and empty parts count, so "1..." gives "1..".
  for (const auto& [in, want] : cases) EXPECT_EQ(threeComponentVersion(in), want) << in;
}

TEST(PackageVersionsTest, VersionFromPackageFullNameIsTheSecondPiece) {
  const std::pair<std::string, std::string> cases[] = {
      {"Example.App_10.0.1.0_neutral__1a2b3c4d5e6f7", "10.0.1"},
      {"Example.App_1.2.3.0_x64__1a2b3c4d5e6f7", "1.2.3"},
      {"Example.App_1.2", "1.2"},
      {"Example.App__x64", ""},
      {"Example.App", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(versionFromPackageFullName(in), want) << in;
}

TEST(PackageVersionsTest, IsOlderVersionReadsRelaxedSemanticVersions) {
  struct Case {
    std::string a, b;
    bool older;
  };
  const Case cases[] = {
      {"2.3.3", "2.3.4", true},      {"2.3.4", "2.3.4", false},   {"2.3.5", "2.3.4", false},
      {"2", "2.0.1", true},          {"2.3", "2.3.0", false},     {"1.2.3-rc.1", "1.2.3", true},
      {"1.2.3+b.1", "1.2.3", false}, {"2.3.4.1", "2.3.5", false}, {"2.3.3", "2.3.4.1", false},
      {"02.3.3", "2.3.4", false},    {"", "2.3.4", false},        {"2..3", "2.3.4", false},
  };
  // "2" reads as 2.0.0, so it is older than 2.0.1. A pre-release is older than its release, while
  // build metadata does not count. Four parts, a leading zero, an empty text or an empty part make
  // a version unreadable, and any comparison involving one gives false.
  for (const auto& c : cases) EXPECT_EQ(isOlderVersion(c.a, c.b), c.older) << c.a << " < " << c.b;
}

TEST(PackageVersionsTest, ChooseInstallReportsTheOlderOfTwoInstalls) {
  struct Case {
    const char* legacy;   // null: no legacy install
    const char* package;  // null: no package; its four-part version as listed
    InstallState want;
  };
  const Case cases[] = {
      {nullptr, nullptr, {false, "", ""}},
      {"2.3.4", nullptr, {true, "2.3.4", "exe"}},
      {nullptr, "2.3.5.0", {true, "2.3.5", "msix"}},
      {"2.3.4", "2.3.5.0", {true, "2.3.4", "exe"}},
      {"2.3.4", "2.3.3.0", {true, "2.3.3", "msix"}},
      {"2.3.4.1", "2.3.3.0", {true, "2.3.4.1", "exe"}},
      {"2.3.4.1", "2.3.5.0", {true, "2.3.4.1", "exe"}},
      {"2.3.4", "2.3.4.0", {true, "2.3.4", "exe"}},
      {"", "2.3.3.0", {true, "", "exe"}},
      {"2.3.4", "", {true, "2.3.4", "exe"}},
  };
  for (const auto& c : cases) {
    const InstallState got =
        chooseInstall(c.legacy ? c.legacy : "", c.legacy != nullptr,
                      threeComponentVersion(c.package ? c.package : ""), c.package != nullptr);
    EXPECT_EQ(got, c.want) << (c.legacy ? c.legacy : "-") << " / " << (c.package ? c.package : "-") << ": "
                           << got.installed << " " << got.version << " " << got.kind;
  }
}

}  // namespace
}  // namespace kelvra::windows_utils

#include "installer_utils/cache_housekeeping.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace kelvra::installer_utils {
namespace {

namespace fs = std::filesystem;
using kelvra::testing::CapturedLog;
using kelvra::testing::TempDir;

// Creation times cannot be set back, so the tests move "now" forward instead.
TEST(CacheHousekeepingTest, RemovesFilesCreatedBeforeTheCutoffAndNothingElse) {
  TempDir folder("kelvra-cache");
  std::ofstream(folder / "Kelvra.exe") << "x";
  std::ofstream(folder / "Kelvra.exe.0a1b2c3d.part") << "x";
  fs::create_directory(folder / "old-folder");
  std::ofstream(folder / "old-folder" / "inside.exe") << "x";
  auto created = fileCreationTime((folder / "Kelvra.exe").string());
  ASSERT_TRUE(created.has_value());

  CapturedLog standard(CapturedLog::Which::kStandard);
  // Created exactly at the cutoff: kept.
  CleanupStaleInstallers(folder.str(), *created + kStaleInstallerAge);
  EXPECT_TRUE(fs::exists(folder / "Kelvra.exe"));

  CleanupStaleInstallers(folder.str(), *created + kStaleInstallerAge + std::chrono::minutes(1));
  EXPECT_FALSE(fs::exists(folder / "Kelvra.exe"));
  EXPECT_FALSE(fs::exists(folder / "Kelvra.exe.0a1b2c3d.part"));
  EXPECT_TRUE(fs::exists(folder / "old-folder" / "inside.exe")) << "folders are neither removed nor entered";
  EXPECT_TRUE(standard.Records().empty());
}

TEST(CacheHousekeepingTest, ProblemsAreLoggedAndTheWalkGoesOn) {
  TempDir folder("kelvra-cache");
  fs::create_symlink(folder / "gone", folder / "a-dangling-link");
  std::ofstream(folder / "b.exe") << "x";
  CapturedLog standard(CapturedLog::Which::kStandard);
  CleanupStaleInstallers(folder.str(), std::chrono::system_clock::now() + std::chrono::hours(24 * 30));
  EXPECT_TRUE(fs::is_symlink(folder / "a-dangling-link"));
  EXPECT_FALSE(fs::exists(folder / "b.exe"));
  auto lines = standard.Records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not read creation time of " + (folder / "a-dangling-link").string() + ": "))
      << lines[0];

  CleanupStaleInstallers((folder / "missing").string(), std::chrono::system_clock::now());
  lines = standard.Records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("could not read download cache for cleanup: ")) << lines[1];
}

}  // namespace
}  // namespace kelvra::installer_utils

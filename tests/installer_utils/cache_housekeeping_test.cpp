#include "installer_utils/cache_housekeeping.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// A folder entry whose creation time cannot be read while the object lives: a dangling link on Linux;
// on Windows, where links need a privilege, a file that this process holds open without sharing.
class UnreadableEntry {
 public:
  explicit UnreadableEntry(const fs::path& path) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    created_ = handle_ != INVALID_HANDLE_VALUE;
#else
    std::error_code ec;
    fs::create_symlink(path.parent_path() / "gone", path, ec);
    created_ = !ec;
#endif
  }
  ~UnreadableEntry() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#endif
  }
  UnreadableEntry(const UnreadableEntry&) = delete;
  UnreadableEntry& operator=(const UnreadableEntry&) = delete;

  bool Created() const { return created_; }

 private:
  bool created_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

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
  const UnreadableEntry unreadable(folder / "a-unreadable");
  ASSERT_TRUE(unreadable.Created());
  std::ofstream(folder / "b.exe") << "x";
  CapturedLog standard(CapturedLog::Which::kStandard);
  CleanupStaleInstallers(folder.str(), std::chrono::system_clock::now() + std::chrono::hours(24 * 30));
  EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "a-unreadable")));
  EXPECT_FALSE(fs::exists(folder / "b.exe"));
  auto lines = standard.Records();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not read creation time of " + (folder / "a-unreadable").string() + ": "))
      << lines[0];

  CleanupStaleInstallers((folder / "missing").string(), std::chrono::system_clock::now());
  lines = standard.Records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("could not read download cache for cleanup: ")) << lines[1];
}

}  // namespace
}  // namespace kelvra::installer_utils

#include "platform/file_times.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FileTimesTest, NewFileWasCreatedJustNow) {
  const kelvra::testing::TempDir dir("kelvra-file-times");
  const fs::path file = dir / "setup.exe";
  const auto before = std::chrono::system_clock::now();
  std::ofstream(file) << "x";
  auto created = FileCreationTime(file.string());
  ASSERT_THAT(created, IsOk());
  EXPECT_GE(*created, before - 5s);
  EXPECT_LE(*created, std::chrono::system_clock::now() + 5s);
}

TEST(FileTimesTest, MissingFileIsAnOpenPathError) {
  auto created = FileCreationTime("/nonexistent-kelvra/setup.exe");
  ASSERT_FALSE(created.has_value());
  auto* pe = created.error().as<PathError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Op(), "open");
  auto* en = created.error().as<ErrnoError>();
  ASSERT_NE(en, nullptr);
  EXPECT_TRUE(en->IsNotExist());
}

}  // namespace
}  // namespace kelvra::platform

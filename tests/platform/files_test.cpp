#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

using kelvra::testing::ReadFileText;

TEST(NewFileTest, WritesAPrivateFileThatDidNotExist) {
  const kelvra::testing::TempDir dir("kelvra-files");
  const std::string path = (dir / "a.part").string();
  {
    auto file = NewFile::CreateExclusive(path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    ASSERT_TRUE(file->Write("hello ").has_value());
    ASSERT_TRUE(file->Write("world").has_value());
    ASSERT_TRUE(file->Close().has_value());
  }
  EXPECT_EQ(ReadFileText(path), "hello world");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(NewFileTest, RefusesAnythingAlreadyAtTheName) {
  const kelvra::testing::TempDir dir("kelvra-files");
  std::ofstream(dir / "file") << "theirs";
  fs::create_symlink(dir / "elsewhere", dir / "dangling");
  for (const char* name : {"file", "dangling"}) {
    auto file = NewFile::CreateExclusive((dir / name).string());
    ASSERT_FALSE(file.has_value()) << name;
    auto* errno_error = file.error().as<ErrnoError>();
    ASSERT_NE(errno_error, nullptr);
    EXPECT_EQ(errno_error->Code(), EEXIST) << file.error().message();
  }
  EXPECT_EQ(ReadFileText(dir / "file"), "theirs");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(NewFileTest, IsRemovedWhenDroppedWithoutClose) {
  const kelvra::testing::TempDir dir("kelvra-files");
  const std::string path = (dir / "b.part").string();
  {
    auto file = NewFile::CreateExclusive(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Write("partial").has_value());
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(ReadOnlyFileTest, ReadsAndNoticesWhenItsPathNamesAnotherFile) {
  const kelvra::testing::TempDir dir("kelvra-files");
  std::ofstream(dir / "setup.exe") << "verified";
  std::ofstream(dir / "other") << "swapped";
  auto file = ReadOnlyFile::Open((dir / "setup.exe").string());
  ASSERT_TRUE(file.has_value());
  char buf[64];
  auto n = file->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "verified");
  EXPECT_EQ(file->StillAtPath(), base::Result<bool>(true));

  ASSERT_TRUE(RenameReplacing((dir / "other").string(), (dir / "setup.exe").string()).has_value());
  EXPECT_EQ(file->StillAtPath(), base::Result<bool>(false));
  EXPECT_EQ(ReadFileText(dir / "setup.exe"), "swapped");
  fs::remove(dir / "setup.exe");
  EXPECT_EQ(file->StillAtPath(), base::Result<bool>(false));
}

TEST(FolderTest, ListsEntriesInNameOrderWithFoldersMarked) {
  const kelvra::testing::TempDir dir("kelvra-files");
  std::ofstream(dir / "b.exe") << "x";
  std::ofstream(dir / "a.exe.part") << "xy";
  fs::create_directory(dir / "c-folder");
  auto entries = ListDir(dir.str());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "a.exe.part");
  EXPECT_FALSE((*entries)[0].is_dir);
  EXPECT_EQ((*entries)[1].name, "b.exe");
  EXPECT_EQ((*entries)[2].name, "c-folder");
  EXPECT_TRUE((*entries)[2].is_dir);
  EXPECT_EQ(FileSize((dir / "a.exe.part").string()), base::Result<std::int64_t>(2));

  EXPECT_FALSE(ListDir((dir / "missing").string()).has_value());
  EXPECT_FALSE(FileSize((dir / "missing").string()).has_value());
  EXPECT_FALSE(RemoveFile((dir / "c-folder").string()).has_value());
  EXPECT_TRUE(RemoveFile((dir / "b.exe").string()).has_value());
  EXPECT_FALSE(fs::exists(dir / "b.exe"));
}

}  // namespace
}  // namespace kelvra::platform

#include "platform/appendable_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/file_size_limit.h"
#endif

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

class AppendableFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ / "lines.txt").string(); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Which file the name stands for (0 where the host has no such number).
  std::uint64_t Inode() const {
#ifdef _WIN32
    return 0;
#else
    struct stat st{};
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
#endif
  }

  kelvra::testing::TempDir tmp_{"kelvra-appendable-file"};
  fs::path dir_ = tmp_.path();
  std::string path_;
};

TEST_F(AppendableFileTest, AddsAtTheEndOfTheSameFile) {
  Write("");
  auto f = AppendableFile::OpenExisting(path_);
  ASSERT_THAT(f, IsOk());
  auto last = f->LastByte();
  ASSERT_THAT(last, IsOk());
  EXPECT_FALSE(*last);
  const std::uint64_t inode = Inode();
  ASSERT_TRUE(f->Append("one\n"));
  ASSERT_TRUE(f->Append("tw"));
  last = f->LastByte();
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, 'w');
  // Another open of the file added meanwhile: the next addition goes after it.
  std::ofstream(path_, std::ios::binary | std::ios::app) << "o\n";
  ASSERT_TRUE(f->Append("three\n"));
  EXPECT_EQ(Read(), "one\ntwo\nthree\n");
  EXPECT_EQ(Inode(), inode);
}

TEST_F(AppendableFileTest, NeverCreatesAFileNorFollowsALink) {
  auto missing = AppendableFile::OpenExisting(path_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("open " + path_ + ": ", 0), 0u) << missing.error().message();
  auto* pe = missing.error().as<ErrnoError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_TRUE(pe->IsNotExist());
  EXPECT_FALSE(fs::exists(path_));

  fs::create_directory(path_);
  EXPECT_FALSE(AppendableFile::OpenExisting(path_));
#ifndef _WIN32
  fs::remove(path_);
  const fs::path target = dir_ / "elsewhere.txt";
  std::ofstream(target) << "theirs\n";
  fs::create_symlink(target, path_);
  EXPECT_FALSE(AppendableFile::OpenExisting(path_));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs\n");
#endif
}

#ifndef _WIN32

TEST_F(AppendableFileTest, AFailedAppendCutsTheFileBackToItsLength) {
  Write("kept\n");
  auto f = AppendableFile::OpenExisting(path_);
  ASSERT_THAT(f, IsOk());
  base::Status st;
  {
    kelvra::testing::ScopedFileSizeLimit limit(8);  // "kept\n" and three bytes more, as on a full disk
    ASSERT_TRUE(limit.Ok());
    st = f->Append("a line of twenty-one\n");
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write " + path_ + ": File too large");
  EXPECT_EQ(Read(), "kept\n");
  ASSERT_TRUE(f->Append("next\n"));
  EXPECT_EQ(Read(), "kept\nnext\n");
}
#endif

}  // namespace
}  // namespace kelvra::platform

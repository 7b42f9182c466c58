// What the download cache's file calls promise, held against the host's own: POSIX calls on Linux,
// Win32 calls on Windows. Paths are UTF-8 on both.
#include "platform/files.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/file_times.h"
#else
#include <sys/stat.h>
#endif

#include "platform/errors.h"
#include "platform/utf16.h"
#include "support/file_text.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvra::testing::ReadFileText;
using kelvra::testing::TempDir;

#ifdef _WIN32
constexpr int kAlreadyExists = ERROR_FILE_EXISTS;
// The UTF-8 form of a path, as the platform functions take it.
std::string U8(const fs::path& p) { return FromWide(p.wstring()).value_or("?"); }
fs::path FromU8(const std::string& s) { return fs::path(ToWide(s)); }
#else
constexpr int kAlreadyExists = EEXIST;
std::string U8(const fs::path& p) { return p.string(); }
fs::path FromU8(const std::string& s) { return fs::path(s); }
#endif

void Put(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

int ErrnoOf(const base::Error& e) {
  const auto* n = e.as<ErrnoError>();
  return n ? n->Code() : -1;
}

TEST(NewFileTest, WritesAFileThatDidNotExist) {
  const TempDir dir("kelvra-files");
  const std::string path = U8(dir.path()) + "/setup \xC3\xBC.exe";
  {
    auto file = NewFile::CreateExclusive(path);
    ASSERT_THAT(file, IsOk());
    ASSERT_TRUE(file->Write("hello ").has_value());
    ASSERT_TRUE(file->Write("world").has_value());
    ASSERT_TRUE(file->Close().has_value());
  }
  EXPECT_EQ(ReadFileText(FromU8(path)), "hello world");
#ifndef _WIN32
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the user, and runnable by them";
#endif
}

TEST(NewFileTest, RefusesAnythingAlreadyAtTheName) {
  const TempDir dir("kelvra-files");
  Put(dir / "file", "theirs");
  std::vector<const char*> names = {"file"};
  {
    // Held open by this test: a second exclusive creation still fails.
    auto mine = NewFile::CreateExclusive(U8(dir / "mine"));
    ASSERT_THAT(mine, IsOk());
    names.push_back("mine");
#ifndef _WIN32
    // Creating a link needs a privilege on Windows; on Linux a dangling one is refused, not followed.
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    names.push_back("dangling");
#endif
    for (const char* name : names) {
      SCOPED_TRACE(name);
      auto file = NewFile::CreateExclusive(U8(dir / name));
      ASSERT_FALSE(file.has_value());
      EXPECT_EQ(ErrnoOf(file.error()), kAlreadyExists) << file.error().message();
      ASSERT_THAT(file, HasKind<PathError>());
      EXPECT_EQ(file.error().as<PathError>()->Op(), "open");
    }
  }
  EXPECT_EQ(ReadFileText(dir / "file"), "theirs");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(NewFileTest, IsRemovedWhenDroppedWithoutClose) {
  const TempDir dir("kelvra-files");
  const std::string path = U8(dir / "b.part");
  {
    auto file = NewFile::CreateExclusive(path);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->Write("partial").has_value());
  }
  EXPECT_FALSE(fs::exists(FromU8(path)));
}

TEST(ReadOnlyFileTest, ReadsWhatIsThereAndKnowsItsPathStillNamesIt) {
  const TempDir dir("kelvra-files");
  Put(dir / "setup.exe", "0123456789");
  auto file = ReadOnlyFile::Open(U8(dir / "setup.exe"));
  ASSERT_THAT(file, IsOk());
  char buf[4];
  EXPECT_EQ(file->Read(buf).value_or(0), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(file->StillAtPath().value_or(false), true);

  auto missing = ReadOnlyFile::Open(U8(dir / "missing"));
  ASSERT_FALSE(missing.has_value());
  ASSERT_THAT(missing, HasKind<ErrnoError>());
  EXPECT_TRUE(missing.error().as<ErrnoError>()->IsNotExist()) << missing.error().message();
}

#ifdef _WIN32
// While it is open, others may read the file but neither write, delete nor replace it.
TEST(ReadOnlyFileTest, CannotBeChangedWhileOpen) {
  const TempDir dir("kelvra-files");
  const auto path = dir / "cached.msix";
  Put(path, "0123456789");
  auto file = ReadOnlyFile::Open(U8(path));
  ASSERT_THAT(file, IsOk());

  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "others may read";
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "nobody may write";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  Put(dir / "other", "x");
  EXPECT_FALSE(RemoveFile(U8(path)).has_value()) << "nobody may delete";
  EXPECT_FALSE(RenameReplacing(U8(dir / "other"), U8(path)).has_value()) << "nobody may replace";
  EXPECT_TRUE(file->StillAtPath().value_or(false));
}
#else
// Nothing on Linux keeps others from replacing or removing the file; the open file notices.
TEST(ReadOnlyFileTest, NoticesWhenItsPathNamesAnotherFile) {
  const TempDir dir("kelvra-files");
  Put(dir / "setup.exe", "verified");
  Put(dir / "other", "swapped");
  auto file = ReadOnlyFile::Open(U8(dir / "setup.exe"));
  ASSERT_TRUE(file.has_value());
  char buf[64];
  auto n = file->Read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "verified");

  ASSERT_TRUE(RenameReplacing(U8(dir / "other"), U8(dir / "setup.exe")).has_value());
  EXPECT_EQ(file->StillAtPath().value_or(true), false);
  EXPECT_EQ(ReadFileText(dir / "setup.exe"), "swapped");
  fs::remove(dir / "setup.exe");
  EXPECT_EQ(file->StillAtPath().value_or(true), false);
}
#endif

TEST(FolderTest, ListsSizesRenamesAndRemoves) {
  const TempDir dir("kelvra-files");
  const auto before = std::chrono::system_clock::now();
  Put(dir / "b.exe", "12345");
  Put(dir / "a.exe.part", "xy");
  Put(dir / "A.exe", "");
  fs::create_directory(dir / "c-folder");
  const auto after = std::chrono::system_clock::now();

  // Name order is the byte order of the UTF-8 names.
  auto entries = ListDir(U8(dir.path()));
  ASSERT_THAT(entries, IsOk());
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].name, "A.exe");
  EXPECT_EQ((*entries)[1].name, "a.exe.part");
  EXPECT_FALSE((*entries)[1].is_dir);
  EXPECT_EQ((*entries)[2].name, "b.exe");
  EXPECT_EQ((*entries)[3].name, "c-folder");
  EXPECT_TRUE((*entries)[3].is_dir);
  EXPECT_TRUE(ListDir(U8(dir / "c-folder")).value_or(std::vector<DirEntry>{{}}).empty());
  auto missing = ListDir(U8(dir / "missing"));
  ASSERT_FALSE(missing.has_value());
  ASSERT_THAT(missing, HasKind<ErrnoError>());
  EXPECT_TRUE(missing.error().as<ErrnoError>()->IsNotExist()) << missing.error().message();

  EXPECT_EQ(FileSize(U8(dir / "a.exe.part")).value_or(-1), 2);
  EXPECT_EQ(FileSize(U8(dir / "b.exe")).value_or(-1), 5);
  EXPECT_FALSE(FileSize(U8(dir / "missing")).has_value());
#ifdef _WIN32
  auto created = FileCreationTime(U8(dir / "b.exe"));
  ASSERT_THAT(created, IsOk());
  EXPECT_GE(*created, before - 2s);
  EXPECT_LE(*created, after + 2s);
  auto no_time = FileCreationTime(U8(dir / "missing"));
  ASSERT_FALSE(no_time.has_value());
  EXPECT_EQ(no_time.error().as<PathError>()->Op(), "open");
#else
  (void)before;
  (void)after;
#endif

  ASSERT_TRUE(RenameReplacing(U8(dir / "b.exe"), U8(dir / "A.exe")).has_value());
  EXPECT_EQ(ReadFileText(dir / "A.exe"), "12345");
  EXPECT_FALSE(fs::exists(dir / "b.exe"));
  EXPECT_FALSE(RemoveFile(U8(dir / "c-folder")).has_value()) << "never a folder";
  ASSERT_TRUE(RemoveFile(U8(dir / "A.exe")).has_value());
  EXPECT_FALSE(fs::exists(dir / "A.exe"));
  auto gone = RemoveFile(U8(dir / "A.exe"));
  ASSERT_FALSE(gone.has_value());
  ASSERT_THAT(gone, HasKind<PathError>());
  EXPECT_EQ(gone.error().as<PathError>()->Op(), "remove");
}

}  // namespace
}  // namespace kelvra::platform

// What the PATH search promises on each host, in temporary folders: only absolute folders of PATH are
// searched, and only executable files found (on Windows: files with an extension of PATHEXT).
#include "platform/look_path.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/windows/test_child.h"
#else
#include <sys/stat.h>
#endif

#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;
using kelvra::testing::ScopedEnv;
using kelvra::testing::TempDir;

#ifdef _WIN32
constexpr char kListSeparator = ';';
constexpr const char* kExecutableSuffix = ".exe";

// The UTF-8 form of a path, as the platform functions take it.
std::string U8(const fs::path& p) {
  return FromWide(p.wstring()).value_or("?");
}
#else
constexpr char kListSeparator = ':';
constexpr const char* kExecutableSuffix = "";

std::string U8(const fs::path& p) {
  return p.string();
}
#endif

void Put(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// A program the host would run, called `name` as the search finds it: a copy of this test program on
// Windows, a script with the executable bit on Linux.
fs::path MakeProgram(const fs::path& folder, const std::string& name) {
  const fs::path program = folder / (name + kExecutableSuffix);
#ifdef _WIN32
  fs::copy_file(fs::path(ToWide(testing::SelfPath())), program);
#else
  Put(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
#endif
  return program;
}

// A file called `name` that is no program: without an executable extension on Windows, without the
// executable bit on Linux.
void MakeNonProgram(const fs::path& folder, const std::string& name) {
  Put(folder / name, "#!/bin/sh\n");
#ifndef _WIN32
  ::chmod((folder / name).c_str(), 0644);
#endif
}

std::string PathList(std::initializer_list<std::string> entries) {
  std::string list;
  bool first = true;
  for (const auto& entry : entries) {
    if (!first) list += kListSeparator;
    list += entry;
    first = false;
  }
  return list;
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"cwd", "plain", "folder", "bin"}) fs::create_directories(root_ / d);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  TempDir tmp_{"kelvra-look-path"};
  fs::path root_ = tmp_.path(), old_cwd_;
};

TEST_F(LookPathTest, FindsOnlyExecutableFilesInAbsolutePathFolders) {
  // The current folder holds the program and PATH names it in every relative way.
  MakeProgram(root_ / "cwd", "tool");
  MakeNonProgram(root_ / "plain", "tool");
  fs::create_directories(root_ / "folder" / ("tool" + std::string(kExecutableSuffix)));
  const fs::path program = MakeProgram(root_ / "bin", "tool");
  fs::current_path(root_ / "cwd");
#ifdef _WIN32
  const std::string last = U8(root_ / "bin");
#else
  const std::string last = U8(root_ / "bin") + "/";  // a trailing separator adds none to what is found
#endif
  const std::string parent_cwd = U8(fs::path("..") / "cwd");
  ScopedEnv env(
      "PATH",
      PathList({"", ".", "cwd", parent_cwd, U8(root_ / "plain"), U8(root_ / "folder"), last}).c_str());
  auto found = LookPath("tool");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(*found, U8(program));

  fs::remove(program);
  auto missing = LookPath("tool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing, IsError(ErrNotFoundInPath));
  EXPECT_EQ(missing.error().message(), "exec: \"tool\": executable file not found in PATH");
}

TEST_F(LookPathTest, NamesWithAFolderAreNotSearched) {
  ScopedEnv env("PATH", U8(root_ / "bin").c_str());
  MakeProgram(root_ / "bin", "tool");
  const std::string absolute = U8(root_ / "bin" / "tool");
  for (const std::string& name : {std::string("./tool"), absolute})
    EXPECT_EQ(LookPath(name).value_or(""), name);
#ifdef _WIN32
  EXPECT_EQ(LookPath(".\\tool").value_or("?"), ".\\tool");
#else
  EXPECT_EQ(LookPath("/opt/x/tool").value_or(""), "/opt/x/tool");
#endif
  EXPECT_FALSE(LookPath("").has_value());
  ScopedEnv unset("PATH", nullptr);
  EXPECT_FALSE(LookPath("tool").has_value()) << "no PATH searches nothing";
#ifndef _WIN32
  EXPECT_FALSE(LookPath("sh").has_value());
#endif
}

#ifdef _WIN32

// PATHEXT says which extensions make a program, tried in turn when the name has none.
TEST(WindowsLookPathTest, SearchesOnlyAbsolutePathFoldersWithExecutableExtensions) {
  TempDir on_path, current;
  const std::string self = testing::SelfPath();
  fs::copy_file(fs::path(ToWide(self)), on_path / "kelvra-probe.exe");
  fs::copy_file(fs::path(ToWide(self)), current / "kelvra-here.exe");
  Put(on_path / "kelvra-data.txt", "");
  wchar_t old_dir[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, old_dir), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
  {
    ScopedEnv path("PATH", (".;relative;" + U8(on_path.path())).c_str());
    ScopedEnv pathext("PATHEXT", ".COM;.EXE");
    const std::string want = U8(on_path / "kelvra-probe.exe");
    EXPECT_EQ(LookPath("kelvra-probe").value_or("?"), want);
    EXPECT_EQ(LookPath("KELVRA-PROBE.EXE").value_or("?").size(), want.size());
    for (const char* name : {"kelvra-here", "kelvra-here.exe", "kelvra-data.txt", "kelvra-data", ""}) {
      auto found = LookPath(name);
      EXPECT_FALSE(found.has_value()) << name << " found at " << found.value_or("");
      if (!found) {
        EXPECT_THAT(found, IsError(ErrNotFoundInPath));
      }
    }
    EXPECT_EQ(LookPath("C:\\some\\prog.exe").value_or("?"), "C:\\some\\prog.exe");

    // The launcher starts what the search found, and finds nothing the search does not.
    auto code = DefaultProcessLauncher().RunAndWait("kelvra-probe", testing::ChildArgs("exit", {"5", "", ""}),
                                                    ChildWindow::kHidden);
    ASSERT_FALSE(code.has_value());
    EXPECT_EQ(code.error().message(), "exit status 5");
    auto here = DefaultProcessLauncher().RunAndWait(
        "kelvra-here.exe", testing::ChildArgs("exit", {"0", "", ""}), ChildWindow::kHidden);
    ASSERT_FALSE(here.has_value());
    EXPECT_THAT(here, IsError(ErrNotFoundInPath));
  }
  SetCurrentDirectoryW(old_dir);
}

#endif

}  // namespace
}  // namespace kelvra::platform

// The PATH search on the Windows host, and the launcher starting what it finds, in temporary folders.
#include <windows.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/look_path.h"
#include "platform/process.h"
#include "platform/windows/test_child.h"
#include "platform/utf16.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsError;

namespace kelvra::platform {
namespace {

using kelvra::testing::ScopedEnv;

using kelvra::testing::TempDir;

// The UTF-8 form of a path, as the platform functions take it.
std::string U8(const std::filesystem::path& p) { return FromWide(p.wstring()).value_or("?"); }

void Put(const std::filesystem::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

TEST(WindowsLookPathTest, SearchesOnlyAbsolutePathFoldersWithExecutableExtensions) {
  TempDir on_path, current;
  const std::string self = testing::SelfPath();
  std::filesystem::copy_file(std::filesystem::path(ToWide(self)), on_path / "kelvra-probe.exe");
  std::filesystem::copy_file(std::filesystem::path(ToWide(self)), current / "kelvra-here.exe");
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
    auto here = DefaultProcessLauncher().RunAndWait("kelvra-here.exe", testing::ChildArgs("exit", {"0", "", ""}),
                                                    ChildWindow::kHidden);
    ASSERT_FALSE(here.has_value());
    EXPECT_THAT(here, IsError(ErrNotFoundInPath));
  }
  SetCurrentDirectoryW(old_dir);
}

}  // namespace
}  // namespace kelvra::platform

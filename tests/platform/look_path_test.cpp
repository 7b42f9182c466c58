#include "platform/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"cwd", "plain", "folder", "bin"}) fs::create_directories(root_ / d);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
  }
  void MakeFile(const fs::path& p, bool executable) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
  }
  kelvra::testing::TempDir tmp_{"kelvra-look-path"};
  fs::path root_ = tmp_.path(), old_cwd_;
};

TEST_F(LookPathTest, FindsOnlyExecutableFilesInAbsolutePathFolders) {
  // The current folder holds an executable "tool" and PATH names it in every relative way.
  MakeFile(root_ / "cwd" / "tool", true);
  MakeFile(root_ / "plain" / "tool", false);
  fs::create_directories(root_ / "folder" / "tool");
  MakeFile(root_ / "bin" / "tool", true);
  fs::current_path(root_ / "cwd");
  const std::string path = ":.:cwd:../cwd:" + (root_ / "plain").string() + ":" + (root_ / "folder").string() +
                           ":" + (root_ / "bin").string() + "/";
  kelvra::testing::ScopedEnv env("PATH", path.c_str());
  auto found = LookPath("tool");
  ASSERT_THAT(found, IsOk());
  EXPECT_EQ(*found, (root_ / "bin" / "tool").string());

  fs::remove(root_ / "bin" / "tool");
  auto missing = LookPath("tool");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing, IsError(ErrNotFoundInPath));
  EXPECT_EQ(missing.error().message(), "exec: \"tool\": executable file not found in PATH");
}

TEST_F(LookPathTest, NamesWithAFolderAreNotSearched) {
  kelvra::testing::ScopedEnv env("PATH", (root_ / "bin").c_str());
  EXPECT_EQ(LookPath("./tool").value_or(""), "./tool");
  EXPECT_EQ(LookPath("/opt/x/tool").value_or(""), "/opt/x/tool");
  EXPECT_FALSE(LookPath("").has_value());
  kelvra::testing::ScopedEnv unset("PATH", nullptr);
  EXPECT_FALSE(LookPath("sh").has_value());
}

}  // namespace
}  // namespace kelvra::platform

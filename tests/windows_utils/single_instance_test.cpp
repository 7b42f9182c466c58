// The single-instance lock with real processes: a holder process per environment and the installer.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kelvra::windows_utils {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  }

  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"KELVRA_DEBUG_LOG", (dir_ / "debug.log").string()},
            {"KELVRA_SIM_REGISTRY", (dir_ / "registry.json").string()},
            {"LOCALAPPDATA", (dir_ / "appdata").string()}};
  }
  std::string DebugLog() const {
    std::ifstream in(dir_ / "debug.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  kelvra::testing::TempDir tmp_{"single"};
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(SingleInstanceTest, SecondInstanceOfTheSameEnvironmentExitsQuietly) {
  // The installer under test is a "dev" build unless configured otherwise; hold the lock of its environment.
  // The lock file is the user's alone, even under a umask that takes nothing away.
  const mode_t umask = ::umask(0);
  testing::ChildProcess holder({KELVRA_LOCK_HOLDER, "dev"}, Env());
  ::umask(umask);
  ASSERT_TRUE(holder.WaitForOutput("locked\n"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "run")) {
    struct stat st{};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
  }

  auto [code, out] = testing::RunToEnd({KELVRA_INSTALLER}, Env());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "") << "nothing else may happen before the exit";
  std::string log = DebugLog();
  EXPECT_NE(log.find("INFO main.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(" Another installer instance is already running; exiting\n"), std::string::npos) << log;

  // The lock goes with its holder.
  holder.CloseStdin();
  EXPECT_EQ(holder.Wait(), 0);
  testing::ChildProcess again({KELVRA_LOCK_HOLDER, "dev"}, Env());
  EXPECT_TRUE(again.WaitForOutput("locked\n"));
}

TEST_F(SingleInstanceTest, LocksOfOtherEnvironmentsAndSessionsDoNotBlock) {
  testing::ChildProcess stg({KELVRA_LOCK_HOLDER, "stg"}, Env());
  ASSERT_TRUE(stg.WaitForOutput("locked\n"));
  testing::ChildProcess dev({KELVRA_LOCK_HOLDER, "dev"}, Env());
  EXPECT_TRUE(dev.WaitForOutput("locked\n"));
  testing::ChildProcess dev_again({KELVRA_LOCK_HOLDER, "dev"}, Env());
  EXPECT_TRUE(dev_again.WaitForOutput("busy\n"));

  // Another session has its own runtime folder.
  auto other = Env();
  std::filesystem::create_directories(dir_ / "run2");
  std::filesystem::permissions(dir_ / "run2", std::filesystem::perms::owner_all);
  other["XDG_RUNTIME_DIR"] = (dir_ / "run2").string();
  testing::ChildProcess dev_other_session({KELVRA_LOCK_HOLDER, "dev"}, other);
  EXPECT_TRUE(dev_other_session.WaitForOutput("locked\n"));
}

}  // namespace
}  // namespace kelvra::windows_utils

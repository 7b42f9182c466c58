// What the state files promise (whole-file replacement, tails, the writers' lock), held against the
// host's own implementation: POSIX calls on Linux, Win32 calls on Windows.
#include "platform/state_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = (dir_ / "state.txt").string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // `text` matched literally by a regular expression.
  static std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
    return out;
  }

  kelvra::testing::TempDir tmp_{"kelvra-state-files"};
  fs::path dir_ = tmp_.path();
  std::string path_;
};

TEST_F(StateFilesTest, WritersGetUniquePrivateTemporariesAndTheLastCommitWins) {
  auto a = AtomicFile::Create(path_);
  auto b = AtomicFile::Create(path_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->TempPath(), b->TempPath());
  const std::regex form(Literal(path_) + R"(\.[0-9a-f]{16}\.tmp)");
  for (const auto* f : {&*a, &*b}) {
    EXPECT_TRUE(std::regex_match(f->TempPath(), form)) << f->TempPath();
    EXPECT_TRUE(fs::exists(f->TempPath())) << f->TempPath();
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat(f->TempPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  }
  ASSERT_TRUE(a->Write("from a"));
  ASSERT_TRUE(b->Write("from b"));
  ASSERT_TRUE(a->Commit());
  ASSERT_TRUE(b->Commit());
  EXPECT_EQ(Read(path_), "from b");
  EXPECT_EQ(Names(), std::vector<std::string>{"state.txt"});
}

TEST_F(StateFilesTest, EveryFailureLeavesTheOldFileAndNoTemporary) {
  std::ofstream(path_) << "old";
  {
    auto abandoned = AtomicFile::Create(path_);  // a write that fails before its commit
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->Write("half"));
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"state.txt"});

  // The rename fails: a folder took the final name meanwhile.
  const std::string other = (dir_ / "taken").string();
  auto file = AtomicFile::Create(other);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Write("new"));
  fs::create_directories(fs::path(other) / "inside");
  auto st = file->Commit();
  ASSERT_FALSE(st);
  EXPECT_THAT(st, HasKind<LinkError>());
  EXPECT_EQ(st.error().message().rfind("rename " + file->TempPath() + " " + other + ": ", 0), 0u)
      << st.error().message();
  EXPECT_EQ(Names(), (std::vector<std::string>{"state.txt", "taken"}));

  // A folder at the final name is refused before any temporary exists.
  auto refused = WriteFileAtomically(other, "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("open " + other + ": ", 0), 0u) << refused.error().message();
#ifndef _WIN32
  EXPECT_EQ(refused.error().message(), "open " + other + ": Is a directory");
#endif
  EXPECT_EQ(Names(), (std::vector<std::string>{"state.txt", "taken"}));
  EXPECT_EQ(Read(path_), "old");
}

TEST_F(StateFilesTest, ReadFileTailReadsAtMostTheCapFromTheEnd) {
  struct {
    std::string content;
    std::size_t cap;
    std::string data;
    std::uint64_t skipped;
  } cases[] = {
      {"", 4, "", 0}, {"abc", 4, "abc", 0}, {"abcd", 4, "abcd", 0}, {"abcdefgh", 3, "fgh", 5}, {"abc", 0, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + "/" + std::to_string(c.cap));
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.content;
    auto tail = ReadFileTail(path_, c.cap);
    ASSERT_THAT(tail, IsOk());
    EXPECT_EQ(tail->data, c.data);
    EXPECT_EQ(tail->skipped, c.skipped);
  }
  auto missing = ReadFileTail((dir_ / "none").string(), 4);
  ASSERT_FALSE(missing);
  ASSERT_THAT(missing, HasKind<ErrnoError>());
  EXPECT_TRUE(missing.error().as<ErrnoError>()->IsNotExist());
}

TEST_F(StateFilesTest, TheLockWaitsABoundedTimeAndAWaiterIsNotStarved) {
  const std::string lock_path = (dir_ / "state.lock").string();
  {
    auto held = FileLock::Acquire(lock_path, 0ms);
    ASSERT_THAT(held, IsOk());
    auto busy = FileLock::Acquire(lock_path, 30ms);  // another open of the file, as another process has
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "lock " + lock_path + ": held by another writer for more than 30 ms");
  }
  ASSERT_TRUE(FileLock::Acquire(lock_path, 0ms));  // released with its holder

  // A holder that takes the lock straight back after each release still lets a waiter in.
  std::atomic<bool> stop = false;
  std::atomic<int> rounds = 0;
  std::thread greedy([&] {
    while (!stop) {
      if (auto l = FileLock::Acquire(lock_path, 10s)) {
        ++rounds;
        std::this_thread::sleep_for(1ms);
      }
    }
  });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (rounds < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_GE(rounds, 3);
  for (int i = 0; i < 5; ++i) {
    auto mine = FileLock::Acquire(lock_path, 5s);
    EXPECT_THAT(mine, IsOk());
  }
  stop = true;
  greedy.join();
}

TEST(JoinPathTest, OneSeparatorBetweenTheParts) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"/a/", "b", "/a/b"},
      {"", "b", "b"},
#ifdef _WIN32
      // The host's own separator joins; a folder ending in either separator gets none more.
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\Users\\J\xC3\xBCrgen", "KelvraInstaller", "C:\\Users\\J\xC3\xBCrgen\\KelvraInstaller"},
#else
      {"/a", "b", "/a/b"},
      {"/home/J\xC3\xBCrgen", "KelvraInstaller", "/home/J\xC3\xBCrgen/KelvraInstaller"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

}  // namespace
}  // namespace kelvra::platform

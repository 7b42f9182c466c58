#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/debug_output.h"
#include "platform/host_default.h"
#include "support/scoped_env.h"

namespace kelvra::platform {
namespace {

using Env = std::vector<std::unique_ptr<testing::ScopedEnv>>;
Env ScopedVars(std::initializer_list<std::pair<const char*, const char*>> vars) {
  Env env;
  for (auto [name, value] : vars) env.push_back(std::make_unique<testing::ScopedEnv>(name, value));
  return env;
}

TEST(HostFactsTest, LocalesComeFromTheLocaleVariables) {
  const HostFacts& h = DefaultHostFacts();
  {
    auto env = ScopedVars({{"LANGUAGE", "pt_BR:fr"}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(h.PreferredUILanguages().value(), (std::vector<std::string>{"pt-BR", "fr"}));
    EXPECT_EQ(h.UserDefaultLocaleName().value(), "de-DE");
  }
  {
    auto env = ScopedVars({{"LANGUAGE", nullptr}, {"LC_ALL", "C"}, {"LC_MESSAGES", nullptr}, {"LANG", nullptr},
                   {"LC_CTYPE", nullptr}});
    EXPECT_FALSE(h.PreferredUILanguages().has_value());
    EXPECT_FALSE(h.UserDefaultLocaleName().has_value());
  }
}

TEST(HostFactsTest, LocalAppDataFallsBackToXdg) {
  const HostFacts& h = DefaultHostFacts();
  {
    auto env = ScopedVars({{"LOCALAPPDATA", "/x/AppData/Local"}, {"XDG_DATA_HOME", "/xdg"}});
    EXPECT_EQ(h.LocalAppDataFolder().value(), "/x/AppData/Local");
  }
  {
    auto env = ScopedVars({{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", "/home/u"}});
    EXPECT_EQ(h.LocalAppDataFolder().value(), "/home/u/.local/share");
  }
  EXPECT_GT(h.Version().major, 0u);
  EXPECT_TRUE(h.NativeMachine().has_value());
}

TEST(CryptoTest, Sha512AndRandom) {
  auto d = Sha512::Of("abc");
  EXPECT_EQ(d[0], 0xdd);
  EXPECT_EQ(d[63], 0x9f);
  Sha512 h;
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(h.Final(), d);
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(RandomBytes(a).has_value());
  ASSERT_TRUE(RandomBytes(b).has_value());
  EXPECT_NE(a, b);
}

TEST(DebugOutputTest, Utf16ConversionRejectsOnlyNulAndReplacesInvalidBytes) {
  EXPECT_EQ(ToUtf16("A\xc3\xa9\xf0\x9f\x98\x80").value(), (std::u16string{u'A', u'\u00e9', 0xD83D, 0xDE00}));
  EXPECT_FALSE(ToUtf16(std::string("a\0b", 3)).has_value());
  EXPECT_FALSE(WriteDebugString(std::string("a\0b", 3)).has_value());
  // A cut multi-byte sequence and a stray byte each become one U+FFFD.
  EXPECT_EQ(ToUtf16("x\xff\xc3").value(), (std::u16string{u'x', 0xFFFD, 0xFFFD}));
}

TEST(DebugOutputTest, RecordQuotingInvalidUtf8IsWrittenWithReplacementCharacters) {
  const std::string path = ::testing::TempDir() + "debug-output-" + std::to_string(::getpid()) + ".log";
  std::remove(path.c_str());
  // The stream is opened once per process: run the write in a child that names its own log file.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KELVRA_DEBUG_LOG", path.c_str(), 1);
    _exit(WriteDebugString("INFO a.cpp:1 body \xff\xfe end\n").has_value() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "INFO a.cpp:1 body \xef\xbf\xbd\xef\xbf\xbd end\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kelvra::platform

// Host facts of the Windows host: sane answers from the real system.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/host_default.h"
#include "platform/utf16.h"

#include "support/status_matchers.h"

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

TEST(WindowsHostFactsTest, AnswersFromTheSystem) {
  const HostFacts& host = DefaultHostFacts();
  auto machine = host.NativeMachine();
  ASSERT_THAT(machine, IsOk());
  EXPECT_TRUE(*machine == Machine::kAmd64 || *machine == Machine::kArm64);

  const OsVersion v = host.Version();
  EXPECT_GE(v.major, 6u);
  EXPECT_GT(v.build, 0u);

  auto folder = host.LocalAppDataFolder();
  ASSERT_THAT(folder, IsOk());
  const DWORD attrs = GetFileAttributesW(ToWide(*folder).c_str());
  EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) << *folder;

  auto languages = host.PreferredUILanguages();
  ASSERT_THAT(languages, IsOk());
  ASSERT_FALSE(languages->empty());
  for (const auto& l : *languages) EXPECT_FALSE(l.empty());
  for (auto name : {host.UserDefaultLocaleName(), host.SystemDefaultLocaleName()}) {
    ASSERT_THAT(name, IsOk());
    EXPECT_NE(name->find('-'), std::string::npos) << *name;
  }
}

TEST(WindowsHostFactsTest, EnvironmentVariablesKeepNonAsciiText) {
  const wchar_t* name = L"KELVRA_TEST_\x00dc";
  ASSERT_TRUE(SetEnvironmentVariableW(name, L"C:\\Users\\J\x00fcrgen \x4e2d"));
  EXPECT_EQ(DefaultHostFacts().Getenv("KELVRA_TEST_\xC3\x9C"), "C:\\Users\\J\xC3\xBCrgen \xE4\xB8\xAD");
  const std::wstring long_value(5000, L'v');
  ASSERT_TRUE(SetEnvironmentVariableW(name, long_value.c_str()));
  EXPECT_EQ(DefaultHostFacts().Getenv("KELVRA_TEST_\xC3\x9C"), std::string(5000, 'v'));
  SetEnvironmentVariableW(name, nullptr);
  EXPECT_EQ(DefaultHostFacts().Getenv("KELVRA_TEST_\xC3\x9C"), "");
}

}  // namespace
}  // namespace kelvra::platform

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/sim_registry.h"
#include "support/fake_host.h"
#include "windows_utils/runtime_helpers.h"
#include "windows_utils/theme_helpers.h"
#include "support/temp_dir.h"

namespace kelvra::windows_utils {
namespace {

TEST(HostFactsTest, OsVersionStringPacksBuildMinorMajor) {
  EXPECT_EQ(OSVersionString({10, 0, 19045}), "1248133130.10.0.19045");
  EXPECT_EQ(OSVersionString({10, 0, 22631}), "1483145226.10.0.22631");
  EXPECT_EQ(OSVersionString({0, 0, 0}), "0.0.0.0");
  // 32-bit arithmetic: high build bits fall off the packed value only.
  EXPECT_EQ(OSVersionString({6, 1, 0x12345}), std::to_string((0x12345u << 16) | (1u << 8) | 6u) + ".6.1.74565");
}

TEST(HostFactsTest, IsArm64OnlyForANativeArm64Machine) {
  struct {
    base::Result<platform::Machine> machine;
    bool arm64;
  } cases[] = {
      {platform::Machine::kArm64, true},
      {platform::Machine::kAmd64, false},
      {platform::Machine::kI386, false},
      {base::Fail(base::New("IsWow64Process2 missing")), false},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.machine = c.machine;
    EXPECT_EQ(IsArm64(host), c.arm64) << (c.machine ? static_cast<int>(*c.machine) : -1);
  }
}

TEST(ThemeTest, DarkOnlyWhenAppsUseLightThemeIsZero) {
  const kelvra::testing::TempDir dir("theme");
  std::string path = (dir / "reg.json").string();
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  struct Case {
    const char* name;
    std::function<void(platform::SimRegistryWriter&)> setup;
    bool dark;
  } cases[] = {
      {"zero", [&](auto& w) { w.SetDword(platform::Hive::kCurrentUser, key, "AppsUseLightTheme", 0); }, true},
      {"one", [&](auto& w) { w.SetDword(platform::Hive::kCurrentUser, key, "AppsUseLightTheme", 1); }, false},
      {"missing value", [&](auto& w) { w.CreateKey(platform::Hive::kCurrentUser, key); }, false},
      {"string zero", [&](auto& w) { w.SetString(platform::Hive::kCurrentUser, key, "AppsUseLightTheme", "0"); }, false},
      {"missing key", [&](auto&) {}, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    auto w = platform::SimRegistryWriter::Load(path);
    c.setup(*w);
    ASSERT_TRUE(w->Save().has_value());
    EXPECT_EQ(IsDarkMode(*platform::NewFileRegistry(path)), c.dark) << c.name;
  }
}

TEST(DebugWriterTest, RecordWithNulIsLostAndReportedOnStandardOutput) {
  DebugStringWriter w;
  ::testing::internal::CaptureStdout();
  auto r = w.Write(std::string("INFO a.cpp:1 bad\0record\n", 25));
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(out.starts_with("UTF conversion failed ")) << out;
  EXPECT_TRUE(out.ends_with("\n"));
  auto ok = w.Write("INFO a.cpp:2 fine\n");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 18u);
}

}  // namespace
}  // namespace kelvra::windows_utils

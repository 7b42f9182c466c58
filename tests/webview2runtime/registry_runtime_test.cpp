// The runtime's version from its installer's registry record, on a simulated registry.
#include <gtest/gtest.h>

#include "platform/sim_registry.h"
#include "platform/web_runtime_registry.h"
#include "support/temp_dir.h"

namespace kelvra::platform {
namespace {

class RegistryWebRuntimeTest : public ::testing::Test {
 protected:
  // A registry file of its own holding the machine's and the user's "pv" values; null leaves a key out.
  std::unique_ptr<Registry> Record(const char* machine, const char* user) {
    const std::string path = (dir_ / ("registry-" + std::to_string(++files_) + ".json")).string();
    auto w = SimRegistryWriter::Load(path);
    EXPECT_TRUE(w);
    if (!w) return nullptr;
    if (machine) w->SetString(Hive::kLocalMachine, kWebRuntimeMachineKey, "pv", machine);
    if (user) w->SetString(Hive::kCurrentUser, kWebRuntimeUserKey, "pv", user);
    // An unrelated value of the runtime's key, which must not be taken for its version.
    w->SetString(Hive::kCurrentUser, kWebRuntimeUserKey, "name", "Microsoft Edge WebView2 Runtime");
    auto saved = w->Save();
    EXPECT_TRUE(saved) << saved.error().message();
    return NewFileRegistry(path);
  }

  kelvra::testing::TempDir dir_{"runtime-registry"};
  int files_ = 0;
};

TEST_F(RegistryWebRuntimeTest, TheMachinesRecordComesBeforeTheUsers) {
  struct Case {
    const char *machine, *user;
    std::string want;
  };
  const Case cases[] = {
      {"120.0.2210.91", "119.0.2151.44", "120.0.2210.91"},
      {nullptr, "119.0.2151.44", "119.0.2151.44"},
      {"0.0.0.0", "119.0.2151.44", "119.0.2151.44"},
      {"", "89.0.774.77", "89.0.774.77"},
      {"0.0.0.0", nullptr, ""},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto registry = Record(c.machine, c.user);
    ASSERT_TRUE(registry);
    auto got = RegistryWebRuntime(*registry).AvailableBrowserVersion();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << (c.machine ? c.machine : "-") << " / " << (c.user ? c.user : "-");
  }
}

TEST_F(RegistryWebRuntimeTest, VersionsCompareAsDottedNumbers) {
  const auto registry = Record(nullptr, nullptr);
  ASSERT_TRUE(registry);
  const RegistryWebRuntime runtime(*registry);
  struct Case {
    const char *a, *b;
    int want;
  };
  for (const Case& c : {Case{"89.0.774.77", "90.0.818.66", -1}, Case{"120.0.2210.91", "90.0.818.66", 1},
                        Case{"90.0.818.66", "90.0.818.66", 0}, Case{"90.0.818.100", "90.0.818.66", 1},
                        Case{"90", "90.0.0.0", 0}, Case{"90.0.819", "90.0.818.66", 1}}) {
    auto got = runtime.CompareBrowserVersions(c.a, c.b);
    ASSERT_TRUE(got) << c.a << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "90.0.818.66.1", "90..818", "90.0.818.", "v90.0", "90.0.818.66 beta", "-1.0"}) {
    auto got = runtime.CompareBrowserVersions(bad, "90.0.818.66");
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().message().find("invalid runtime version"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvra::platform

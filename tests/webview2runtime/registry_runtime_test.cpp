// The installed runtime from its installer's registry records, on a simulated registry and a set of
// files that exist.
#include <gtest/gtest.h>

#include <set>

#include "platform/sim_registry.h"
#include "platform/web_runtime_registry.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

constexpr const char* kMachineFolder = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
constexpr const char* kUserFolder = "C:\\Users\\ana\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\119.0.2151.44";

// Every expected engine path is built this way, so a folder recorded with a trailing separator
// must lose it to match.
std::string Engine(const std::string& folder) { return folder + "\\" + std::string(kWebRuntimeEngine); }

// One hive's record: its version and folder; null leaves a value out.
struct Record {
  const char* version = nullptr;
  const char* folder = nullptr;
};

// Each test gets its own temporary folder; every Write call adds a separate registry file to it.
class RegistryWebRuntimeTest : public ::testing::Test {
 protected:
  // A registry file of its own holding the machine's and the user's records.
  std::unique_ptr<Registry> Write(Record machine, Record user) {
    // The pre-increment gives every call a new name, registry-1.json first, so one case's records
    // never reach the next.
    const std::string path = (dir_ / ("registry-" + std::to_string(++files_) + ".json")).string();
    auto w = SimRegistryWriter::Load(path);
    EXPECT_TRUE(w);
    // A failed load fails the test and returns null, which the caller's ASSERT_TRUE then stops on.
    if (!w) return nullptr;
    // Each hive stores the version as "pv" under the runtime's key and the folder as "EBWebView"
    // under its state key; a null field writes nothing.
    if (machine.version) w->SetString(Hive::kLocalMachine, kWebRuntimeMachineKey, "pv", machine.version);
    if (machine.folder) w->SetString(Hive::kLocalMachine, kWebRuntimeMachineStateKey, "EBWebView", machine.folder);
    if (user.version) w->SetString(Hive::kCurrentUser, kWebRuntimeUserKey, "pv", user.version);
    if (user.folder) w->SetString(Hive::kCurrentUser, kWebRuntimeUserStateKey, "EBWebView", user.folder);
    // An unrelated value of the runtime's key, which must not be taken for its version.
    w->SetString(Hive::kCurrentUser, kWebRuntimeUserKey, "name", "Microsoft Edge WebView2 Runtime");
    auto saved = w->Save();
    // The file has to be saved before NewFileRegistry reads it back.
    EXPECT_THAT(saved, IsOk());
    return NewFileRegistry(path);
  }

  kelvra::testing::TempDir dir_{"runtime-registry"};
  int files_ = 0;
};

TEST_F(RegistryWebRuntimeTest, TheFirstUsableRecordMachineBeforeUserNamesTheRuntime) {
  // The relative folder's engine is listed as present, so that case fails only because its folder
  // is not absolute, not because the file is missing.
  const std::set<std::string> files = {Engine(kMachineFolder), Engine(kUserFolder),
                                       Engine("relative\\Application\\120.0.2210.91")};
  // Stands in for the file system: a path exists only if it is in `files`.
  const auto exists = [&](const std::string& path) { return files.contains(path); };
  struct Case {
    Record machine, user;
    std::string version, engine;
  };
  // Each row holds the machine record, the user record and the expected version and engine; empty
  // expected strings mean no runtime is found.
  const Case cases[] = {
      {{"120.0.2210.91", kMachineFolder}, {"119.0.2151.44", kUserFolder}, "120.0.2210.91", Engine(kMachineFolder)},
      {{}, {"119.0.2151.44", kUserFolder}, "119.0.2151.44", Engine(kUserFolder)},
      // A trailing separator on the folder is the same folder.
      {{}, {"119.0.2151.44", "C:\\Users\\ana\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\119.0.2151.44\\"},
       "119.0.2151.44", Engine(kUserFolder)},
      // No version, or the uninstalled marker: not installed.
      {{"0.0.0.0", kMachineFolder}, {"119.0.2151.44", kUserFolder}, "119.0.2151.44", Engine(kUserFolder)},
      {{"", kMachineFolder}, {"89.0.774.77", kUserFolder}, "89.0.774.77", Engine(kUserFolder)},
      // A record whose folder is missing, gone or not absolute: the next record.
      {{"120.0.2210.91", nullptr}, {"119.0.2151.44", kUserFolder}, "119.0.2151.44", Engine(kUserFolder)},
      {{"120.0.2210.91", "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\118.0.2088.46"},
       {"119.0.2151.44", kUserFolder}, "119.0.2151.44", Engine(kUserFolder)},
      {{"120.0.2210.91", "relative\\Application\\120.0.2210.91"}, {}, "", ""},
      {{"0.0.0.0", kMachineFolder}, {}, "", ""},
      {{}, {"", kUserFolder}, "", ""},
      {{}, {}, "", ""},
  };
  for (const auto& c : cases) {
    // An absent version shows as "-" in the trace, so "- / 119.0.2151.44" names the case with no
    // machine version.
    SCOPED_TRACE(std::string(c.machine.version ? c.machine.version : "-") + " / " +
                 (c.user.version ? c.user.version : "-"));
    const auto registry = Write(c.machine, c.user);
    ASSERT_TRUE(registry);
    const auto runtimes = InstalledWebRuntimes(*registry, exists);
    // Only the first runtime in the list is compared, since that is the one the machine-then-user
    // order picks.
    EXPECT_EQ(runtimes.empty() ? "" : runtimes.front().engineLibrary, c.engine);
    auto got = RegistryWebRuntime(*registry, exists).AvailableBrowserVersion();
    // Finding no runtime is still a success, with an empty version rather than an error.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.version);
  }
}

TEST_F(RegistryWebRuntimeTest, TheEngineIsTheOneForThisArchitecture) {
#if defined(__x86_64__) || defined(_M_X64)
  // The engine path is pinned only on x64 builds.
  EXPECT_EQ(kWebRuntimeEngine, "EBWebView\\x64\\EmbeddedBrowserWebView.dll");
#endif
  // An x86-only runtime has no engine for this program.
  const auto registry = Write({"120.0.2210.91", kMachineFolder}, {});
  ASSERT_TRUE(registry);
  // Reports only the machine folder's x86 engine as present.
  const auto only_x86 = [](const std::string& path) {
    return path == std::string(kMachineFolder) + "\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";
  };
  // Checked only when this build's engine is not the x86 one, because an x86 build would find that
  // file.
  if (kWebRuntimeEngine.find("x86") == std::string_view::npos) {
    EXPECT_TRUE(InstalledWebRuntimes(*registry, only_x86).empty());
  }
}

TEST(WebRuntimeVersionsTest, VersionsCompareAsDottedNumbers) {
  struct Case {
    const char *a, *b;
    int want;
  };
  for (const Case& c : {Case{"89.0.774.77", "90.0.818.66", -1}, Case{"120.0.2210.91", "90.0.818.66", 1},
                        Case{"90.0.818.66", "90.0.818.66", 0}, Case{"90.0.818.100", "90.0.818.66", 1},
                        Case{"90", "90.0.0.0", 0}, Case{"90.0.819", "90.0.818.66", 1},
                        Case{"121.0.2277.4 beta", "90.0.818.66", 1}, Case{"90.0.818.66 canary", "90.0.818.66", 0}}) {
    auto got = CompareWebRuntimeVersions(c.a, c.b);
    ASSERT_TRUE(got) << c.a << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
  }
  // Refused are empty text, a fifth component, empty components, a prefix, a leading space, a sign
  // and a bare word.
  for (const char* bad : {"", "90.0.818.66.1", "90..818", "90.0.818.", "v90.0", " 90.0.818.66", "-1.0", "beta"}) {
    auto got = CompareWebRuntimeVersions(bad, "90.0.818.66");
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().message().find("invalid runtime version"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvra::platform

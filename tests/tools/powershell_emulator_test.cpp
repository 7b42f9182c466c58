#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installer_utils/powershell_scripts.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim_registry.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "windows_utils/powershell_script.h"

using kelvra::testing::IsOk;

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::RunToEnd;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kEmulatorDir = KELVRA_POWERSHELL_EMULATOR_DIR;
constexpr const char* kListing = "Get-AppxPackage | Select-Object Name, Version, InstallLocation | ConvertTo-Json -Compress";
constexpr const char* kPackagesKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

std::string PackageDocument(const std::string& name, const std::string& version, const std::string& display_name) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10">
  <Identity Name=")" + name + R"(" Version=")" + version + R"(" Publisher="CN=Kelvra Test" ProcessorArchitecture="x64"/>
  <Properties><DisplayName>)" + display_name + R"(</DisplayName></Properties>
</Package>
)";
}

using kelvra::testing::ReadFileText;
using kelvra::testing::TextLines;

// The percentages of the PROGRESS lines; fails the test on a line of any other kind but HEARTBEAT.
std::vector<int> ProgressPercents(const std::string& output) {
  std::vector<int> percents;
  for (const auto& line : TextLines(output)) {
    if (line == "HEARTBEAT") continue;
    EXPECT_TRUE(line.starts_with("PROGRESS ")) << line;
    if (line.starts_with("PROGRESS ")) percents.push_back(std::stoi(line.substr(9)));
  }
  return percents;
}

class PowerShellEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/kelvra.msix", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/msix");
    });
    server_.server().Get(R"(/apps/([A-Za-z]+)\.msix)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(PackageDocument("Kelvra." + req.matches[1].str(), "1.0.0.0", req.matches[1].str()), "application/msix");
    });
    server_.server().Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>not a package</body></html>", "text/html");
    });
    ASSERT_TRUE(server_.Start());
  }

  // Runs the script the way the runner does, streaming or one-shot.
  std::pair<int, std::string> Run(const std::string& script, bool streaming = false) {
    std::vector<std::string> argv = {std::string(kEmulatorDir) + "/powershell.exe"};
    if (streaming) argv.insert(argv.end(), {"-NoProfile", "-NonInteractive"});
    argv.insert(argv.end(), {"-EncodedCommand", windows_utils::newEncodedPSScript(script)});
    return RunToEnd(argv, Env());
  }

  std::pair<int, std::string> Add(const std::string& url) { return Run(installer_utils::addAppxPackageScript(url).value(), true); }

  std::map<std::string, std::optional<std::string>> Env() const {
    std::optional<std::string> faults;
    if (fs::exists(faults_)) faults = faults_.string();
    return {{platform::kSimRegistryVariable, registry_.string()},
            {"KELVRA_PS_STARTED", started_.string()},
            {"KELVRA_PS_FAULTS", faults},
            {"KELVRA_PS_PROGRESS_CLOCK", progress_clock_}};
  }

  void WriteFaults(const nlohmann::json& faults) { std::ofstream(faults_) << faults.dump(); }
  nlohmann::json Faults() const { return nlohmann::json::parse(ReadFileText(faults_)); }

  // The package keys of the simulated registry with their DisplayName and PackageRootFolder.
  std::map<std::string, std::pair<std::string, std::string>> PackageKeys() const {
    std::map<std::string, std::pair<std::string, std::string>> keys;
    auto registry = platform::NewFileRegistry(registry_.string());
    auto packages = registry->Open(platform::Hive::kCurrentUser, kPackagesKey);
    if (!packages) return keys;
    const auto names = (*packages)->SubKeyNames().names;
    for (const auto& name : names) {
      auto key = registry->Open(platform::Hive::kCurrentUser, std::string(kPackagesKey) + "\\" + name).value();
      keys[name] = {key->String("DisplayName").value_or(""), key->String("PackageRootFolder").value_or("")};
    }
    return keys;
  }

  std::vector<std::string> Started() const {
    std::vector<std::string> uris;
    for (const auto& line : TextLines(ReadFileText(started_))) uris.push_back(nlohmann::json::parse(line).get<std::string>());
    return uris;
  }

  TempDir dir_{"kelvra-ps-emulator"};
  fs::path registry_ = dir_ / "registry.json";
  fs::path started_ = dir_ / "started.txt";
  fs::path faults_ = dir_ / "faults.json";
  std::string package_ = PackageDocument("Kelvra.Desktop", "2.3.4.0", "Kelvra");
  std::optional<std::string> progress_clock_;
  LoopbackServer server_;
};

TEST_F(PowerShellEmulatorTest, StartProcessRecordsTheLiteralExactlyAsWritten) {
  const std::vector<std::string> uris = {
      "kelvra://open",
      "kelvra://open?name='it''s'",
      "a\u2018b\u2018\u2018c",
      "\u2019",
      "x\u201Ay\u201A\u201A",
      "\u201B\u201B\u201B",
      "mixed '\u2018\u2019\u201A\u201B' quotes",
      "$env:USERPROFILE $(Remove-Item x) ${y}",
      "back`tick `n `$",
      "two\nlines\r\nand a tab\t",
      "  spaces  around  ",
      "\"double\" \u201Cquotes\u201D; Start-Process calc",
      "\xf0\x9f\x98\x80 \u00e9\u4e16",
  };
  for (const auto& uri : uris) {
    auto [code, out] = Run(installer_utils::protocolLaunchScript(uri).value());
    EXPECT_EQ(code, 0) << uri;
  }
  EXPECT_EQ(Started(), uris);
}

TEST_F(PowerShellEmulatorTest, ListingPrintsNothingABareObjectOrAnArray) {
  auto [code0, out0] = Run(kListing);
  EXPECT_EQ(code0, 0);
  EXPECT_EQ(out0, "");

  auto writer = platform::SimRegistryWriter::Load(registry_.string()).value();
  const std::string one = std::string(kPackagesKey) + "\\Kelvra.Desktop_2.3.4.0_x64__1a2b3c4d5e6f7";
  writer.SetString(platform::Hive::kCurrentUser, one, "DisplayName", "Kelvra");
  writer.SetString(platform::Hive::kCurrentUser, one, "PackageRootFolder", "/apps/Kelvra<1>");
  ASSERT_TRUE(writer.Save());
  auto [code1, out1] = Run(kListing);
  EXPECT_EQ(code1, 0);
  EXPECT_EQ(out1, R"({"Name":"Kelvra.Desktop","Version":"2.3.4.0","InstallLocation":"/apps/Kelvra\u003c1\u003e"})" "\n");

  writer.SetString(platform::Hive::kCurrentUser, std::string(kPackagesKey) + "\\Other.App_1.0.0.0_neutral__1a2b3c4d5e6f7",
                   "DisplayName", "@{Other.App?ms-resource://Other/Name}");
  ASSERT_TRUE(writer.Save());
  auto [code2, out2] = Run(kListing);
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(nlohmann::json::parse(out2), nlohmann::json::parse(R"([
      {"Name":"Kelvra.Desktop","Version":"2.3.4.0","InstallLocation":"/apps/Kelvra<1>"},
      {"Name":"Other.App","Version":"1.0.0.0","InstallLocation":null}])"));
}

TEST_F(PowerShellEmulatorTest, AddInstallsWithRisingProgressAndReplacesTheOlderVersion) {
  auto [code, out] = Add(server_.Url("/kelvra.msix"));
  ASSERT_EQ(code, 0) << out;
  auto percents = ProgressPercents(out);
  ASSERT_GE(percents.size(), 2u) << out;
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << out;

  auto keys = PackageKeys();
  ASSERT_EQ(keys.size(), 1u);
  const auto& [full_name, values] = *keys.begin();
  EXPECT_TRUE(full_name.starts_with("Kelvra.Desktop_2.3.4.0_x64__")) << full_name;
  EXPECT_EQ(full_name.size(), std::string("Kelvra.Desktop_2.3.4.0_x64__").size() + 13);
  EXPECT_EQ(values.first, "Kelvra");
  EXPECT_EQ(values.second, (dir_ / "WindowsApps" / full_name).string());
  EXPECT_EQ(ReadFileText(fs::path(values.second) / "AppxManifest.xml"), package_);

  auto [list_code, listing] = Run(kListing);
  EXPECT_EQ(list_code, 0);
  EXPECT_EQ(nlohmann::json::parse(listing),
            (nlohmann::json{{"Name", "Kelvra.Desktop"}, {"Version", "2.3.4.0"}, {"InstallLocation", values.second}}));

  // The next version takes the place of the first, key and folder.
  package_ = PackageDocument("Kelvra.Desktop", "2.3.5.0", "Kelvra");
  auto [code2, out2] = Add(server_.Url("/kelvra.msix"));
  ASSERT_EQ(code2, 0) << out2;
  auto after = PackageKeys();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after.begin()->first.starts_with("Kelvra.Desktop_2.3.5.0_x64__"));
  EXPECT_FALSE(fs::exists(values.second));
}

TEST_F(PowerShellEmulatorTest, ConcurrentAddsKeepEachOthersPackages) {
  const std::vector<std::string> apps = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};
  std::vector<std::unique_ptr<testing::ChildProcess>> runs;
  for (const auto& app : apps) {
    const std::string script = installer_utils::addAppxPackageScript(server_.Url("/apps/" + app + ".msix")).value();
    runs.push_back(std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{std::string(kEmulatorDir) + "/powershell.exe", "-EncodedCommand",
                                 windows_utils::newEncodedPSScript(script)},
        Env()));
  }
  for (auto& run : runs) EXPECT_EQ(run->Wait(), 0) << run->Stdout();
  std::set<std::string> names;
  for (const auto& [full_name, values] : PackageKeys()) names.insert(values.first);
  EXPECT_EQ(names, std::set<std::string>(apps.begin(), apps.end()));
}

TEST_F(PowerShellEmulatorTest, AddFailsWithAnErrorLineForWhatIsNotAPackage) {
  const std::string locations[] = {
      server_.Url("/missing.msix"),                                   // 404
      server_.Url("/page.html"),                                      // HTML, not a package
      "http://127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort()) + "/kelvra.msix",  // nothing listens
      (dir_ / "no-such-file.msix").string(),
      "ftp://example.com/kelvra.msix",
  };
  for (const auto& location : locations) {
    auto [code, out] = Add(location);
    EXPECT_EQ(code, 1) << location;
    auto lines = TextLines(out);
    ASSERT_FALSE(lines.empty()) << location;
    EXPECT_TRUE(lines.back().starts_with("ERROR ")) << location << ": " << out;
  }
  EXPECT_NE(Add(server_.Url("/missing.msix")).second.find("404"), std::string::npos);
  EXPECT_TRUE(PackageKeys().empty());
}

TEST_F(PowerShellEmulatorTest, RefusesOtherArgumentsAndScripts) {
  const std::string encoded_date = windows_utils::newEncodedPSScript("Get-Date");
  const std::vector<std::vector<std::string>> argument_lists = {
      {"-Command", kListing},
      {"-EncodedCommand", encoded_date},
      {"-EncodedCommand", "not base64!"},
      {"-NoProfile", "-EncodedCommand"},
      {"-EncodedCommand", windows_utils::newEncodedPSScript("Start-Process kelvra://unquoted")},
  };
  for (auto args : argument_lists) {
    args.insert(args.begin(), std::string(kEmulatorDir) + "/powershell.exe");
    EXPECT_EQ(RunToEnd(args, Env()).first, 1) << args[1];
  }
}

TEST_F(PowerShellEmulatorTest, FailTimesFailsThatManyRunsThenSucceeds) {
  WriteFaults({{"add", {{"fail_times", 2}, {"exit_code", 3}}}, {"list", {{"fail_times", 1}}}, {"start", {{"fail_times", 1}}}});
  for (int run = 0; run < 2; ++run) {
    auto [code, out] = Add(server_.Url("/kelvra.msix"));
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(TextLines(out).back().starts_with("ERROR ")) << out;
  }
  EXPECT_TRUE(PackageKeys().empty());
  EXPECT_EQ(Add(server_.Url("/kelvra.msix")).first, 0);
  EXPECT_EQ(Faults()["add"]["fail_times"], 0);

  EXPECT_EQ(Run(kListing).first, 1);
  EXPECT_EQ(Run(kListing).first, 0);

  const std::string launch = installer_utils::protocolLaunchScript("kelvra://open").value();
  EXPECT_EQ(Run(launch).first, 1);
  EXPECT_FALSE(fs::exists(started_));
  EXPECT_EQ(Run(launch).first, 0);
  EXPECT_EQ(Started(), std::vector<std::string>{"kelvra://open"});
}

TEST_F(PowerShellEmulatorTest, RefuseNamesPackagesByUrlOrName) {
  WriteFaults({{"add", {{"refuse", {"Desktop"}}}}});
  auto [code, out] = Add(server_.Url("/kelvra.msix"));  // the URL does not say Desktop, the package name does
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("ERROR "), std::string::npos) << out;
  EXPECT_TRUE(PackageKeys().empty());

  package_ = PackageDocument("Kelvra.Calendar", "1.0.0.0", "Kelvra Calendar");
  EXPECT_EQ(Add(server_.Url("/kelvra.msix")).first, 0);
}

TEST_F(PowerShellEmulatorTest, StallHangsSilentlyUntilKilledFoundThroughPath) {
  WriteFaults({{"add", {{"fail_times", 1}, {"stall", true}}}});
  ScopedEnv path("PATH", kEmulatorDir);
  ScopedEnv registry(platform::kSimRegistryVariable, registry_.c_str());
  ScopedEnv faults("KELVRA_PS_FAULTS", faults_.c_str());
  const std::string script = installer_utils::addAppxPackageScript(server_.Url("/kelvra.msix")).value();

  // The deadline kills the stalled run; it never printed anything.
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::milliseconds(700));
  auto child = platform::DefaultProcessLauncher().Start(
      ctx, {.program = "powershell.exe",
            .args = {"-NoProfile", "-NonInteractive", "-EncodedCommand", windows_utils::newEncodedPSScript(script)},
            .pipe_stdout = true});
  ASSERT_THAT(child, IsOk());
  std::string out;
  char buf[256];
  for (auto n = (*child)->ReadStdout(buf); n && *n > 0; n = (*child)->ReadStdout(buf)) out.append(buf, *n);
  EXPECT_EQ((*child)->Wait().value(), 1);
  EXPECT_EQ(out, "");
  cancel();

  EXPECT_EQ(Add(server_.Url("/kelvra.msix")).first, 0);
}

TEST_F(PowerShellEmulatorTest, SlowSpacesProgressOutAndHeartbeatsMeanwhile) {
  WriteFaults({{"add", {{"slow_ms", 40}, {"heartbeat_ms", 10}}}});
  const auto start = std::chrono::steady_clock::now();
  auto [code, out] = Add(server_.Url("/kelvra.msix"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(code, 0) << out;
  auto percents = ProgressPercents(out);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_GE(elapsed, std::chrono::milliseconds(40) * (percents.size() - 1));
  EXPECT_NE(out.find("HEARTBEAT\n"), std::string::npos) << out;
}

TEST_F(PowerShellEmulatorTest, ProgressClockRecordsWhenEachProgressLineWasWritten) {
  progress_clock_ = (dir_ / "progress-clock.txt").string();
  const auto nanoseconds = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const long long before = nanoseconds();
  auto [code, out] = Add(server_.Url("/kelvra.msix"));
  const long long after = nanoseconds();
  ASSERT_EQ(code, 0) << out;
  std::vector<int> percents;
  std::vector<long long> times;
  std::istringstream records(ReadFileText(*progress_clock_));
  for (int percent = 0; records >> percent;) {
    long long ns = 0;
    ASSERT_TRUE(records >> ns);
    percents.push_back(percent);
    times.push_back(ns);
  }
  EXPECT_EQ(percents, ProgressPercents(out));  // one record per line; the lines are unchanged
  ASSERT_FALSE(times.empty());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_GE(times.front(), before);  // steady_clock is CLOCK_MONOTONIC, the clock the emulator reads
  EXPECT_LE(times.back(), after);

  progress_clock_ = (dir_ / "no-such-folder" / "progress-clock.txt").string();
  auto [failed_code, failed_out] = Add(server_.Url("/kelvra.msix"));
  EXPECT_EQ(failed_code, 1);
  EXPECT_TRUE(failed_out.starts_with("ERROR ")) << failed_out;
  EXPECT_NE(failed_out.find("KELVRA_PS_PROGRESS_CLOCK"), std::string::npos) << failed_out;
}

}  // namespace
}  // namespace kelvra

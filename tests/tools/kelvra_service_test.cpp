// kelvra-service and kelvra-sim-setup as real child processes: the installer's own manifest client,
// downloads, PowerShell emulator, discovery, legacy uninstall and analytics collector against them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "channels/manifest.h"
#include "config/config.h"
#include "installer_utils/artifact_digest.h"
#include "installer_utils/powershell_scripts.h"
#include "kelvra_service/setup_script.h"
#include "metrics/collector.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/sim_registry.h"
#include "support/child_process.h"
#include "support/fake_host.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "ui/entry_rules.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/legacy_uninstall.h"
#include "windows_utils/powershell_runner.h"

using kelvra::testing::IsOk;

namespace kelvra {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kBinDir = KELVRA_SERVICE_DIR;
constexpr auto kStartLimit = std::chrono::seconds(30);

using kelvra::testing::ReadFileText;
using kelvra::testing::TextLines;

// kelvra-service on a port of its choosing, state in `state`; killed with its object if still running.
class ServiceProcess {
 public:
  explicit ServiceProcess(const fs::path& state, int port = 0)
      : child_({kBinDir + "/kelvra-service", "--state", state.string(), "--port", std::to_string(port)}) {
    // A service that never prints its ready line is killed after the limit.
    const std::string prefix = "kelvra-service: listening on https://127.0.0.1:";
    if (child_.WaitForOutput(prefix, kStartLimit) && child_.WaitForOutput("\n", kStartLimit)) {
      const std::string& out = child_.Stdout();
      port_ = std::stoi(out.substr(out.find(prefix) + prefix.size()));
    }
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // SIGTERM, then the exit code.
  int Stop() {
    ::kill(child_.Pid(), SIGTERM);
    return child_.Wait();
  }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  int port_ = 0;
};

// A Kelvra service and a simulated machine: the service's CA trusted, the PowerShell emulator first on
// PATH, a simulated registry.
class KelvraServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(state_.path());
    ASSERT_NE(service_->port(), 0) << "the service did not start";
    env_ = std::make_shared<channels::EnvConfigItem>(*channels::LookupEnvironment("dev"));
    env_->BaseApiUrl = "127.0.0.1:" + std::to_string(service_->port());
  }

  // An exchange with the service through the installer's HTTP client.
  platform::HttpResponse Fetch(const std::string& method, const std::string& path, const std::string& body = "") {
    platform::HttpRequest req{.method = method, .url = service_->Url(path), .body = body};
    if (method == "POST") req.headers = {{"Content-Type", "application/json"}};
    auto res = platform::NewHttpClient()->Fetch(base::Context::Background(), req);
    EXPECT_TRUE(res.has_value()) << (res ? "" : res.error().message());
    return res ? *res : platform::HttpResponse{};
  }

  base::Result<channels::GetDesktopInstallerManifestResponse> GetManifest(platform::Machine machine) {
    testing::FakeHost host;
    host.machine = machine;
    return channels::GetDesktopInstallers(*env_, base::Context::Background(),
                                          [] { return platform::NewHttpClient(); }, host, "en-US");
  }

  // Tracks `n` events on a collector with `key`, closes it (which delivers them), and returns the
  // errors it reported.
  std::vector<std::string> Upload(int n, const std::string& key) {
    std::mutex mu;
    std::vector<std::string> errors;
    metrics::Config cfg{.BaseURL = "https://127.0.0.1:" + std::to_string(service_->port()), .DeviceID = "a_test"};
    cfg.Logger = [&](const base::Error& e) {
      std::lock_guard lock(mu);
      errors.push_back(e.message());
    };
    cfg.AnalyticsProjectKey = key;
    auto collector = metrics::Collector::New(cfg).value();
    for (int i = 0; i < n; ++i) collector->Track("desktop_installer_lifecycle", {{"n", i}});
    // One delivery run: it goes on until the queue is empty or a request fails.
    collector->Close(base::Context::Background());
    std::lock_guard lock(mu);
    return errors;
  }

  std::vector<std::string> Uploads() { return TextLines(ReadFileText(state_ / "uploads.jsonl")); }
  int Logged(const std::string& line) {
    const auto lines = TextLines(ReadFileText(state_ / "requests.log"));
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  void SetFaults(const std::string& text) { std::ofstream(state_ / "faults.json") << text; }

  windows_utils::InstallState Installed(const std::string& name) {
    auto registry = platform::NewFileRegistry(registry_.string());
    const windows_utils::PowerShellRunner runner(platform::DefaultProcessLauncher());
    return windows_utils::InstalledApps(*registry, runner).IsAppInstalledByName(name);
  }

  TempDir state_{"kelvra-service"};
  TempDir machine_{"kelvra-sim-machine"};
  fs::path registry_ = machine_ / "registry.json";
  ScopedEnv ca_{"CURL_CA_BUNDLE", (state_ / "ca.pem").c_str()}, ssl_{"SSL_CERT_FILE", (state_ / "ca.pem").c_str()};
  ScopedEnv registryVar_{platform::kSimRegistryVariable, registry_.c_str()};
  ScopedEnv path_{"PATH", (std::string(KELVRA_POWERSHELL_EMULATOR_DIR) + ":" + std::getenv("PATH")).c_str()};
  std::unique_ptr<ServiceProcess> service_;
  std::shared_ptr<channels::EnvConfigItem> env_;
};

struct ArchitectureCase {
  platform::Machine machine;
  std::string architecture;
  std::vector<std::string> apps;
};

TEST_F(KelvraServiceTest, ManifestEntriesAreValidAndMatchTheBytesServed) {
  for (const ArchitectureCase& c : {ArchitectureCase{platform::Machine::kAmd64, "x64", {"Kelvra Dev", "Kelvra Calendar"}},
                                    ArchitectureCase{platform::Machine::kArm64, "arm64", {"Kelvra Dev"}}}) {
    SCOPED_TRACE(c.architecture);
    auto manifest = GetManifest(c.machine);
    ASSERT_THAT(manifest, IsOk());
    std::vector<std::string> names;
    std::set<std::string> icons;
    for (const auto& app : manifest->Apps) {
      names.push_back(app.AppName);
      EXPECT_TRUE(ui::isValidManifestApp(app)) << app.AppName;
      EXPECT_EQ(app.Architecture, c.architecture);
      const bool exe = !app.ExeDownloadUrl.empty();
      EXPECT_EQ(exe, app.AppName == "Kelvra Calendar");
      const auto artifact = Fetch("GET", (exe ? app.ExeDownloadUrl : app.MsixDownloadUrl).substr(service_->Url("").size()));
      EXPECT_EQ(artifact.head.status, 200);
      EXPECT_EQ(static_cast<std::int64_t>(artifact.body.size()), exe ? app.ExeSize : app.MsixSize);
      EXPECT_EQ(installer_utils::sha512Base64(platform::Sha512::Of(artifact.body)), exe ? app.ExeSha512 : app.MsixSha512);
      const auto icon = Fetch("GET", app.AppIconURL.substr(service_->Url("").size()));
      EXPECT_EQ(icon.head.status, 200);
      EXPECT_TRUE(icon.body.starts_with("\x89PNG\r\n\x1a\n"));
      icons.insert(icon.body);
    }
    EXPECT_EQ(names, c.apps);
    EXPECT_EQ(icons.size(), c.apps.size()) << "every app has an icon of its own";
  }
}

TEST_F(KelvraServiceTest, MalformedManifestRequestsAreRefused) {
  for (const std::string body : {"not json", "[]", R"({"platform":"win32"})",
                                 R"({"title":"","platform":"win32","architecture":"ia64","osVersion":"10.0","locale":"en-US","installerVersion":"1"})",
                                 R"({"title":"","platform":"darwin","architecture":"x64","osVersion":"10.0","locale":"en-US","installerVersion":"1"})"}) {
    const auto res = Fetch("POST", "/api/v3/getDesktopInstallerManifest", body);
    EXPECT_EQ(res.head.status, 400) << body;
    EXPECT_FALSE(res.body.empty()) << "a message says why";
  }
  EXPECT_EQ(Logged("POST /api/v3/getDesktopInstallerManifest 400"), 5);
}

// The upgrade of a seeded legacy install: the package goes in beside it, then the legacy uninstall
// leaves the package alone.
TEST_F(KelvraServiceTest, EmulatorInstallsThePackageOverASeededLegacyInstall) {
  auto [seeded, said] = testing::RunToEnd({kBinDir + "/kelvra-sim-setup", "install", "--name", "Kelvra Dev", "--version", "25.1.0", "/s"});
  ASSERT_EQ(seeded, 0);
  EXPECT_EQ(said, "") << "a silent run prints nothing";
  EXPECT_EQ(Installed("Kelvra Dev"), (windows_utils::InstallState{true, "25.1.0", "exe"}));

  auto manifest = GetManifest(platform::Machine::kAmd64);
  ASSERT_THAT(manifest, IsOk());
  const auto script = installer_utils::addAppxPackageScript(manifest->Apps.at(0).MsixDownloadUrl);
  ASSERT_TRUE(script.has_value());
  const windows_utils::PowerShellRunner runner(platform::DefaultProcessLauncher());
  auto added = runner.RunPowershellStreaming(base::Context::Background(), *script, [](std::string_view) {});
  ASSERT_THAT(added, IsOk());
  EXPECT_EQ(Installed("Kelvra Dev"), (windows_utils::InstallState{true, "25.1.0", "exe"})) << "the older copy is reported";

  auto registry = platform::NewFileRegistry(registry_.string());
  auto removed = windows_utils::UninstallWin32AppIfInstalled(*registry, platform::DefaultProcessLauncher(), "Kelvra Dev", nullptr);
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(Installed("Kelvra Dev"), (windows_utils::InstallState{true, "26.1.0", "msix"}));
}

TEST_F(KelvraServiceTest, SetupProgramRegistersTheAppAndLegacyUninstallRemovesIt) {
  auto manifest = GetManifest(platform::Machine::kAmd64);
  ASSERT_THAT(manifest, IsOk());
  const auto& app = manifest->Apps.at(1);
  const fs::path setup = machine_ / "Kelvra Calendar.exe";
  std::ofstream(setup, std::ios::binary) << Fetch("GET", app.ExeDownloadUrl.substr(service_->Url("").size())).body;
  fs::permissions(setup, fs::perms::owner_all);

  ASSERT_TRUE(platform::DefaultProcessLauncher().RunAndWait(setup.string(), {"/s"}, platform::ChildWindow::kShown).has_value());
  EXPECT_EQ(Installed("Kelvra Calendar"), (windows_utils::InstallState{true, app.AppVersion, "exe"}));

  auto registry = platform::NewFileRegistry(registry_.string());
  auto removed = windows_utils::UninstallWin32AppIfInstalled(*registry, platform::DefaultProcessLauncher(), "Kelvra Calendar", nullptr);
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(Installed("Kelvra Calendar"), windows_utils::InstallState{});
}

TEST_F(KelvraServiceTest, SimSetupKeepsAnyAppNameIntactThroughUninstall) {
  for (const std::string name : {"Kelvra Calendar", R"(Odd "App" 'q' $HOME \"x\\ end\)"}) {
    SCOPED_TRACE(name);
    // Interactive: says what it did.
    auto [code, out] = testing::RunToEnd({kBinDir + "/kelvra-sim-setup", "install", "--name", name, "--version", "25.1.0"});
    ASSERT_EQ(code, 0);
    EXPECT_EQ(out, "Installed " + name + " 25.1.0.\n");
    EXPECT_EQ(Installed(name), (windows_utils::InstallState{true, "25.1.0", "exe"}));
    auto registry = platform::NewFileRegistry(registry_.string());
    auto removed = windows_utils::UninstallWin32AppIfInstalled(*registry, platform::DefaultProcessLauncher(), name, nullptr);
    ASSERT_THAT(removed, IsOk());
    EXPECT_EQ(Installed(name), windows_utils::InstallState{});
  }
  // Without a registry to write, or with a damaged one, it fails.
  std::ofstream(machine_ / "damaged.json") << "{not json";
  for (const std::optional<std::string>& file : {std::optional<std::string>(), std::optional((machine_ / "damaged.json").string())}) {
    auto [code, out] = testing::RunToEnd({kBinDir + "/kelvra-sim-setup", "install", "--name", "X", "--version", "1", "/s"},
                                         {{platform::kSimRegistryVariable, file}});
    EXPECT_EQ(code, 1) << file.value_or("no registry variable");
  }
}

TEST_F(KelvraServiceTest, EtClientRecordsWhatTheCollectorDeliversAndRefusesAWrongKey) {
  EXPECT_EQ(Upload(3, config::AnalyticsProjectKey()), std::vector<std::string>{});
  const auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& line : uploads) EXPECT_EQ(nlohmann::json::parse(line)["event_type"], "desktop_installer_lifecycle");

  EXPECT_EQ(Upload(2, "not-the-key"), std::vector<std::string>{"metrics: etClient returned status 401"});
  EXPECT_EQ(Uploads().size(), 3u) << "nothing of a refused upload is recorded";
}

struct FaultCase {
  std::string name;
  std::string faults;  // faults.json
  std::function<void(KelvraServiceTest&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class KelvraServiceFaultTest : public KelvraServiceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KelvraServiceFaultTest, SwitchTakesEffect) {
  SetFaults(GetParam().faults);
  GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KelvraServiceFaultTest,
    ::testing::Values(
        FaultCase{"Manifest503Times", R"({"manifest_503_times": 2})",
                  [](KelvraServiceTest& t) {
                    auto& f = t;
                    for (int i = 0; i < 2; ++i) {
                      auto failed = f.GetManifest(platform::Machine::kAmd64);
                      ASSERT_FALSE(failed.has_value());
                      EXPECT_NE(failed.error().message().find("http error 503"), std::string::npos);
                    }
                    EXPECT_TRUE(f.GetManifest(platform::Machine::kAmd64).has_value());
                    EXPECT_EQ(f.Logged("POST /api/v3/getDesktopInstallerManifest 503"), 2);
                    EXPECT_EQ(f.Logged("POST /api/v3/getDesktopInstallerManifest 200"), 1);
                  }},
        FaultCase{"Icon404", R"({"icon_404": true})",
                  [](KelvraServiceTest& t) {
                    auto& f = t;
                    EXPECT_EQ(f.Fetch("GET", "/icons/kelvra-dev.png").head.status, 404);
                    EXPECT_EQ(f.Logged("GET /icons/kelvra-dev.png 404"), 1);
                  }},
        FaultCase{"MalformedFileMeansNone", R"({"icon_404": tru)",
                  [](KelvraServiceTest& t) {
                    EXPECT_EQ(t.Fetch("GET", "/icons/kelvra-dev.png").head.status, 200);
                  }},
        FaultCase{"EtClientStatus", R"({"etclient_status": 503})",
                  [](KelvraServiceTest& t) {
                    auto& f = t;
                    EXPECT_EQ(f.Upload(2, config::AnalyticsProjectKey()),
                              std::vector<std::string>{"metrics: etClient returned status 503"});
                    EXPECT_TRUE(f.Uploads().empty());
                  }},
        FaultCase{"EtClient413Over", R"({"etclient_413_over": 2})",
                  [](KelvraServiceTest& t) {
                    auto& f = t;
                    // 5 is halved to 2 and 3, the 3 to 1 and 2: every event arrives once.
                    EXPECT_EQ(f.Upload(5, config::AnalyticsProjectKey()), std::vector<std::string>{});
                    EXPECT_EQ(f.Uploads().size(), 5u);
                    EXPECT_EQ(f.Logged("POST /api/v3/etClient 413"), 2);
                    EXPECT_EQ(f.Logged("POST /api/v3/etClient 200"), 3);
                  }},
        FaultCase{"ArtifactDelay", R"({"artifact_delay_ms": 600})",
                  [](KelvraServiceTest& t) {
                    auto& f = t;
                    int pieces = 0;
                    std::string body;
                    const auto start = std::chrono::steady_clock::now();
                    auto streamed = platform::NewHttpClient()->Stream(
                        base::Context::Background(), {.url = f.service_->Url("/files/x64/kelvra-dev.msix")},
                        {.on_head = [](const platform::HttpResponseHead&) -> base::Status { return {}; },
                         .on_data = [&](std::string_view chunk) -> base::Status {
                           ++pieces;
                           body += chunk;
                           return {};
                         }});
                    ASSERT_TRUE(streamed.has_value());
                    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
                    EXPECT_GE(pieces, 10) << "the body arrives bit by bit";
                    EXPECT_NE(body.find("<DisplayName>Kelvra Dev</DisplayName>"), std::string::npos);
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The served setup script hands every value to kelvra-sim-setup as one argument, whatever it holds.
TEST(SetupScriptTest, PassesOddValuesAsSingleArgumentsAndExpandsNothing) {
  TempDir dir("kelvra-setup-script");
  const fs::path program = dir / "it's a \"sim\" $setup";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string name = "Odd 'name' \"$(touch pwned)\" `touch pwned` \\";
  const std::string publisher = "A & B; C";
  const fs::path script = dir / "setup.exe";
  std::ofstream(script) << kelvra_service::SetupScript(
      {.sim_setup = program, .name = name, .version = "1.0", .publisher = publisher});
  fs::permissions(script, fs::perms::owner_all);

  auto [code, out] = testing::RunToEnd({script.string(), "/s", "two words"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "install\n--name\n" + name + "\n--version\n1.0\n--publisher\n" + publisher + "\n/s\ntwo words\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(KelvraServiceLifecycleTest, ReusesItsCaStopsOnSigtermAndRefusesABusyPort) {
  TempDir state("kelvra-service");
  std::string ca;
  {
    ServiceProcess first(state.path());
    ASSERT_NE(first.port(), 0);
    ca = ReadFileText(state / "ca.pem");
    EXPECT_EQ(fs::status(state / "server.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(first.Stop(), 0);
  }
  ServiceProcess second(state.path());
  ASSERT_NE(second.port(), 0);
  EXPECT_EQ(ReadFileText(state / "ca.pem"), ca) << "a second start keeps the trust anchor";

  TempDir other("kelvra-service");
  ServiceProcess busy(other.path(), second.port());
  if (busy.port() != 0) {
    ADD_FAILURE() << "a second service listens on a port in use";
    busy.Stop();
  } else {
    EXPECT_EQ(busy.child().Wait(), 1);
  }
  EXPECT_EQ(second.Stop(), 0);
}

}  // namespace
}  // namespace kelvra

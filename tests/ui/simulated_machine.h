// A simulated Windows machine and Kelvra service for the install service's tests: a registry file,
// the PowerShell emulator first on PATH, a download cache folder, and a loopback HTTPS server for the
// manifest, icons and artefacts, trusted through a throw-away CA. ServiceParts() wires a service to
// all of it; events sent to the page and lifecycle events are recorded.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "platform/http.h"
#include "support/fake_clock.h"
#include "channels/online.h"
#include "installer_utils/artifact_digest.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/sim_registry.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "tracking/recording_emitter.h"
#include "ui/appinstallservice.h"
#include "windows_utils/installed_apps.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::ui::testing {

namespace fs = std::filesystem;

inline constexpr const char* kPackagesKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
inline constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A package file the emulator installs: an AppxManifest.xml document.
inline std::string PackageDocument(const std::string& name, const std::string& version,
                                   const std::string& displayName) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10">
  <Identity Name=")" + name + R"(" Version=")" + version + R"(" Publisher="CN=Kelvra Test" ProcessorArchitecture="x64"/>
  <Properties><DisplayName>)" + displayName + R"(</DisplayName></Properties>
</Package>
)";
}

inline std::string Sha512Base64(std::string_view data) {
  return installer_utils::sha512Base64(platform::Sha512::Of(data));
}

// The events the service sends to the page, in order.
class RecordedStatusEvents {
 public:
  checklist::StatusEmitter Emitter() {
    return [this](const checklist::AppInstallationStatusUpdateEvent& e) {
      std::lock_guard lk(mu_);
      events_.push_back(nlohmann::ordered_json(e));
    };
  }
  std::vector<nlohmann::ordered_json> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<nlohmann::ordered_json> events_;
};

class SimulatedMachine {
 public:
  SimulatedMachine()
      : registryPath_((root_ / "registry.json").string()),
        downloadFolder_((root_ / "kelvra-apps-installers").string()),
        startedPath_((root_ / "started-uris.txt").string()),
        path_("PATH", (std::string(KELVRA_POWERSHELL_EMULATOR_DIR) + ":" + CurrentPath()).c_str()),
        registryVar_(platform::kSimRegistryVariable, registryPath_.c_str()),
        startedVar_("KELVRA_PS_STARTED", startedPath_.c_str()),
        faultsVar_("KELVRA_PS_FAULTS", (root_ / "faults.json").string().c_str()),
        caVar_("CURL_CA_BUNDLE", pki_.ca_cert().c_str()),
        sslVar_("SSL_CERT_FILE", pki_.ca_cert().c_str()),
        server_(pki_.server_cert(), pki_.server_key()) {
    fs::create_directories(downloadFolder_);
    auto writer = platform::SimRegistryWriter::Load(registryPath_);
    if (writer) {
      writer->CreateKey(platform::Hive::kCurrentUser, kUninstallKey);
      writer->CreateKey(platform::Hive::kLocalMachine, kUninstallKey);
      writer->CreateKey(platform::Hive::kCurrentUser, kPackagesKey);
      (void)writer->Save();
    }
    SetFaults(nlohmann::json::object());
    // A kept-alive connection holds a server thread until it idles out, so a catalogue of many
    // icons needs as many threads as it opens connections (the icon client's bound on its open
    // connections, and a few more), or its requests wait seconds in line.
    server_.server().new_task_queue = [] {
      return new httplib::ThreadPool(platform::BatchOptions{}.max_connections + 16);
    };
    server_.server().Post("/api/v3/getDesktopInstallerManifest",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            std::lock_guard lk(mu_);
                            ++manifestRequests_;
                            const auto body = nlohmann::json::parse(req.body, nullptr, false);
                            manifestLocales_.push_back(body.is_object() ? body.value("locale", "<none>") : "<no JSON>");
                            manifestRequestTimes_.push_back(clock->Now());
                            res.status = manifestStatus_;
                            res.set_content(manifest_.dump(), "application/json");
                          });
    server_.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lk(mu_);
      const std::string name = req.matches[1].str();
      ++fileRequests_[name];
      if (auto odd = oddFiles_.find(name); odd != oddFiles_.end()) {
        lk.unlock();
        serveOddFile(odd->second, name, res);
        return;
      }
      auto it = files_.find(name);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    started_ = server_.Start();
    env_ = std::make_shared<channels::EnvConfigItem>(*channels::LookupEnvironment("prod"));
    env_->BaseApiUrl = "127.0.0.1:" + std::to_string(server_.port());
    registry_ = platform::NewFileRegistry(registryPath_);
    installedApps_ = std::make_shared<windows_utils::InstalledApps>(*registry_, powershell_);
  }

  // The server stops first, so no handler still running outlives the state it reads.
  ~SimulatedMachine() { server_.Stop(); }

  bool ok() const { return pki_.ok() && started_; }

  // ---- The Kelvra service ----
  void SetManifest(nlohmann::json manifest, int status = 200) {
    std::lock_guard lk(mu_);
    manifest_ = std::move(manifest);
    manifestStatus_ = status;
  }
  int ManifestRequests() {
    std::lock_guard lk(mu_);
    return manifestRequests_;
  }
  // The "locale" each manifest request sent, in order.
  std::vector<std::string> ManifestLocales() {
    std::lock_guard lk(mu_);
    return manifestLocales_;
  }
  // When each manifest request arrived, on the fake clock.
  std::vector<base::Clock::TimePoint> ManifestRequestTimes() {
    std::lock_guard lk(mu_);
    return manifestRequestTimes_;
  }
  // Serves `body` at "/files/<name>"; returns its URL.
  std::string ServeFile(const std::string& name, std::string body) {
    std::lock_guard lk(mu_);
    files_[name] = std::move(body);
    return server_.Url("/files/" + name);
  }
  kelvra::testing::LoopbackServer& server() { return server_; }

  // ---- Broken file servers ----
  enum class OddFile {
    kHanging,  // never answers (until the server stops)
    kEndless,  // answers 200 with a body that never ends
    kSlow,     // answers 200 with "slow icon <name>" after kSlowFileDelay
  };
  static constexpr auto kSlowFileDelay = std::chrono::milliseconds(50);
  // Serves `kind` at "/files/<name>"; returns its URL.
  std::string ServeOddFile(const std::string& name, OddFile kind) {
    std::lock_guard lk(mu_);
    oddFiles_[name] = kind;
    return server_.Url("/files/" + name);
  }
  // Requests for "/files/<name>" so far.
  int FileRequests(const std::string& name) {
    std::lock_guard lk(mu_);
    return fileRequests_[name];
  }

  // ---- The machine ----
  void AddLegacyInstall(platform::Hive hive, const std::string& subkey, const std::string& displayName,
                        const std::string& displayVersion, const std::string& uninstallCommand) {
    auto writer = platform::SimRegistryWriter::Load(registryPath_).value();
    const std::string key = std::string(kUninstallKey) + "\\" + subkey;
    writer.SetString(hive, key, "DisplayName", displayName);
    writer.SetString(hive, key, "DisplayVersion", displayVersion);
    writer.SetString(hive, key, "QuietUninstallString", uninstallCommand);
    ASSERT_TRUE(writer.Save().has_value());
  }
  // Writes the emulator's fault switches.
  void SetFaults(const nlohmann::json& faults) { std::ofstream(root_ / "faults.json") << faults.dump(); }
  // The URIs the emulator's Start-Process was given, in order.
  std::vector<std::string> StartedUris() const {
    std::vector<std::string> uris;
    std::ifstream in(startedPath_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) uris.push_back(nlohmann::json::parse(line).get<std::string>());
    return uris;
  }
  const platform::Registry& registry() const { return *registry_; }
  const std::string& downloadFolder() const { return downloadFolder_; }
  const fs::path& root() const { return root_.path(); }
  const std::shared_ptr<channels::EnvConfigItem>& env() { return env_; }

  // ---- The service ----
  std::shared_ptr<tracking::RecordingEmitter> telemetry = std::make_shared<tracking::RecordingEmitter>();
  RecordedStatusEvents statusEvents;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  // The interface locale the program settled on at start; the machine's own languages say en-US.
  std::string uiLocale = "en-US";

  // Parts for a service on this machine; its waits run on `clock`.
  ServiceParts Parts(bool autoInstall = false) {
    return ServiceParts{
        .environment = "prod",
        .envEntry = env_,
        .host = HostSettings{.uiLocale = uiLocale},
        .tracker = tracking::Tracker::New(telemetry, tracking::Config{}),
        .autoInstallDefaultApp = autoInstall,
        .machine =
            MachineParts{
                .hostFacts = host_,
                .newHttpClient = [] { return platform::NewHttpClient(); },
                .httpClient = platform::NewHttpClient(),
                .installedApps = installedApps_,
                .downloadFolder = downloadFolder_,
                .powershell = powershell_,
                .processes = platform::DefaultProcessTable(),
                .launcher = platform::DefaultProcessLauncher(),
                .registry = *registry_,
            },
        .context = base::Context::Background(clock),
    };
  }
  std::shared_ptr<AppInstallService> NewService(bool autoInstall = false) {
    auto service = std::make_shared<AppInstallService>(Parts(autoInstall));
    service->SetEmitter(statusEvents.Emitter());
    return service;
  }
  // The lifecycle events recorded so far as "stage status" pairs, in order.
  std::vector<std::string> Stages() const {
    std::vector<std::string> out;
    for (const auto& [type, props] : telemetry->Events())
      if (props.contains("stage")) out.push_back(props["stage"].get<std::string>() + " " + props["status"].get<std::string>());
    return out;
  }

 private:
  void serveOddFile(OddFile kind, const std::string& name, httplib::Response& res) {
    if (kind == OddFile::kSlow) {
      server_.WaitForStop(kSlowFileDelay);
      res.set_content("slow icon " + name, "image/png");
      return;
    }
    if (kind == OddFile::kHanging) {
      server_.WaitForStop(std::chrono::seconds(60));
      res.status = 503;
      return;
    }
    res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 << 10, 'x');
      // The client hanging up ends the body; so does the server stopping.
      return sink.write(chunk.data(), chunk.size()) && !server_.WaitForStop(std::chrono::milliseconds(0));
    });
  }

  static std::string CurrentPath() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }

  kelvra::testing::TempDir root_{"kelvra-machine"};
  std::string registryPath_, downloadFolder_, startedPath_;
  kelvra::testing::ScopedEnv path_, registryVar_, startedVar_, faultsVar_;
  kelvra::testing::TestPki pki_;
  kelvra::testing::ScopedEnv caVar_, sslVar_;
  kelvra::testing::LoopbackServer server_;
  bool started_ = false;
  std::shared_ptr<channels::EnvConfigItem> env_;
  std::unique_ptr<platform::Registry> registry_;
  windows_utils::PowerShellRunner powershell_{platform::DefaultProcessLauncher()};
  std::shared_ptr<windows_utils::InstalledApps> installedApps_;
  struct Host final : platform::HostFacts {
    base::Result<platform::Machine> NativeMachine() const override { return platform::Machine::kAmd64; }
    platform::OsVersion Version() const override { return {10, 0, 22631}; }
    base::Result<std::string> LocalAppDataFolder() const override { return std::string(); }
    std::string Getenv(const std::string&) const override { return {}; }
    base::Result<std::vector<std::string>> PreferredUILanguages() const override {
      return std::vector<std::string>{"en-US"};
    }
    base::Result<std::string> UserDefaultLocaleName() const override { return std::string("en-US"); }
    base::Result<std::string> SystemDefaultLocaleName() const override { return std::string("en-US"); }
  } host_;
  std::mutex mu_;
  nlohmann::json manifest_ = nlohmann::json::object();
  int manifestStatus_ = 200;
  int manifestRequests_ = 0;
  std::vector<std::string> manifestLocales_;
  std::vector<base::Clock::TimePoint> manifestRequestTimes_;
  std::map<std::string, std::string> files_;
  std::map<std::string, OddFile> oddFiles_;
  std::map<std::string, int> fileRequests_;
};

}  // namespace kelvra::ui::testing

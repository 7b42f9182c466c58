// The whole installer as separate processes on a simulated machine: the development server (the real
// install service and collector behind the bridge's HTTP transport), the local Kelvra service, the
// PowerShell emulator on PATH and the simulated setup program. Tests call the bridge as the page does,
// kill or starve the processes, and read what the machine, the service and the logs kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kelvra::faults {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kDev = "Kelvra Dev";  // the default app, offered as a package
inline constexpr const char* kDevId = "kelvra.dev.id";
inline constexpr const char* kCalendar = "Kelvra Calendar";  // offered as a setup program
inline constexpr const char* kCalendarId = "kelvra.calendar.id";

using testing::ReadFileText;
// The non-empty lines of a file; none when it is missing.
std::vector<std::string> Lines(const fs::path& path);

// The local Kelvra service on a port of its choosing.
class ServiceProcess {
 public:
  explicit ServiceProcess(const fs::path& state);
  ~ServiceProcess();
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  testing::ChildProcess child_;
  int port_ = 0;
};

// One run of the development server; killed with its object if it still runs.
class InstallerRun {
 public:
  InstallerRun(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env);
  ~InstallerRun();
  bool ok() const { return port_ != 0; }
  pid_t pid() const { return child_.Pid(); }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  const std::string& output() const { return child_.Stdout(); }

  // A bridge call as the page makes it: the reply object ({"result": ...} or {"error": ...}).
  json Call(const std::string& method, const json& args = json::array());
  // Any request body to the bridge's call address: the HTTP status and the body.
  std::pair<int, std::string> Post(const std::string& body, const std::string& token);
  // The list, once it has loaded (the manifest's rows, or its failure).
  json AvailableApps();
  // The row of `app` in the list; null when the list has none.
  json Row(const std::string& app);

  // Ends the run as the installer's window closing does; the exit code.
  int Quit();
  // SIGKILL; the exit code (128 + 9).
  int Kill();

 private:
  testing::ChildProcess child_;
  std::string token_;
  int port_ = 0;
};

class InstallerMachine {
 public:
  InstallerMachine();
  ~InstallerMachine();
  bool ok() const { return service_->port() != 0; }

  // What the installer reads of the machine: its profile folders, the simulated registry, the
  // emulator first on PATH, the service's CA.
  std::map<std::string, std::optional<std::string>> Env() const;
  // Sets (or, with nullopt, removes) a variable of the environment of the runs started after.
  void SetEnv(const std::string& name, std::optional<std::string> value) { envOverrides_[name] = std::move(value); }
  // A development server run with telemetry against the local service. `wrapper` goes before the
  // program (a command that ends by exec'ing its arguments, e.g. one that mounts a small file system).
  std::unique_ptr<InstallerRun> Start(const std::vector<std::string>& wrapper = {}, bool autoInstall = false);

  // ---- The machine ----
  const fs::path& root() const { return dir_.path(); }
  fs::path profile() const { return root() / "Profile-Qz7Private"; }
  fs::path localAppData() const { return profile() / "AppData" / "Local"; }
  fs::path cacheFolder() const { return localAppData() / "kelvra-apps-installers"; }
  fs::path stateFolder() const { return localAppData() / "KelvraInstaller" / "metrics"; }
  fs::path queueFile() const { return stateFolder() / "etclient-queue.jsonl"; }
  fs::path registryFile() const { return root() / "registry.json"; }
  // Standard error of the runs: the standard log, and the development server's debug log records.
  fs::path standardLog() const { return root() / "stderr.log"; }
  void SetEmulatorFaults(const json& faults) const;
  // DisplayName of every installed package and of every HKCU uninstall entry.
  std::vector<std::string> Packages() const;
  std::vector<std::string> UninstallEntries() const;
  std::vector<std::string> StartedUris() const;
  // Processes other than the test's own children that run with this machine in their environment
  // (the installer's PowerShell runs and setup programs): "pid exe".
  std::vector<std::string> MachineProcesses() const;

  // ---- The Kelvra service ----
  const fs::path& serviceState() const { return serviceDir_.path(); }
  void SetServiceFaults(const json& faults) const;
  std::vector<std::string> Requests() const;
  std::vector<json> Uploads() const;

  // ---- Telemetry ----
  // The queue file's lines, each parsed; a line that is not a whole JSON object fails the test.
  std::vector<json> QueuedEvents() const;
  // "stage status" of every lifecycle event of the app with `appId`, in the given events' order.
  static std::vector<std::string> Stages(const std::vector<json>& events, const std::string& appId);

 private:
  testing::TempDir dir_{"kelvra-faults"};
  testing::TempDir serviceDir_{"kelvra-faults-service"};
  std::unique_ptr<ServiceProcess> service_;
  std::map<std::string, std::optional<std::string>> envOverrides_;
};

// Polls `pred` every 20 ms until it holds (true) or `limit` has passed (false).
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace kelvra::faults

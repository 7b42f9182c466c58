// powershell.exe on the Linux host: runs the installer's scripts, passed as
// "[-NoProfile] [-NonInteractive] -EncodedCommand <Base64 of UTF-16LE>", against the simulated
// Windows machine. Anything else is refused with a message on standard error and exit code 1.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "add_package.h"
#include "base/json.h"
#include "base/strings.h"
#include "faults.h"
#include "package_store.h"
#include "script_recognition.h"
#include "start_process.h"
#include "windows_utils/powershell_script.h"

namespace kelvra::powershell_emulator {
namespace {

int Refuse(const std::string& message) {
  std::fprintf(stderr, "ERROR %s\n", message.c_str());
  return 1;
}

// The encoded command of the argument list. Switches match ignoring case, as PowerShell's do.
base::Result<std::string> EncodedCommand(const std::vector<std::string_view>& args) {
  std::string_view encoded;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto arg = args[i];
    if (base::EqualFoldAscii(arg, "-NoProfile") || base::EqualFoldAscii(arg, "-NonInteractive")) continue;
    if (base::EqualFoldAscii(arg, "-EncodedCommand") || base::EqualFoldAscii(arg, "-enc") ||
        base::EqualFoldAscii(arg, "-e")) {
      if (i + 1 == args.size() || !encoded.empty())
        return base::Fail(base::New("-EncodedCommand needs exactly one value"));
      encoded = args[++i];
      continue;
    }
    return base::Fail(base::New("unsupported argument \"" + std::string(arg) + "\""));
  }
  if (encoded.empty()) return base::Fail(base::New("no -EncodedCommand given"));
  return windows_utils::decodePSEncodedCommand(encoded);
}

// Get-AppxPackage | Select-Object Name, Version, InstallLocation | ConvertTo-Json -Compress. Like
// ConvertTo-Json, one package prints as a bare object and none prints nothing.
int RunListing() {
  auto plan = TakeFaultPlan("list");
  if (!plan) return Refuse(plan.error().message());
  if (plan->fail && plan->stall) StallForever();
  if (plan->slow.count() > 0) std::this_thread::sleep_for(plan->slow);
  if (plan->fail) {
    std::fprintf(stderr, "Get-AppxPackage : The service cannot be started (injected fault).\n");
    return plan->exit_code;
  }
  auto registry = SimRegistryPath();
  if (!registry) return Refuse(registry.error().message());
  auto packages = ListPackages(*registry);
  if (!packages) return Refuse("Get-AppxPackage : " + packages.error().message());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : *packages) {
    nlohmann::ordered_json location;  // null, as PowerShell prints a package without a folder
    if (!p.install_location.empty()) location = p.install_location;
    list.push_back({{"Name", p.name}, {"Version", p.version}, {"InstallLocation", location}});
  }
  if (list.empty()) return 0;
  const std::string text = base::ToJson(list.size() == 1 ? list[0] : list) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Run(const std::vector<std::string_view>& args) {
  auto script_text = EncodedCommand(args);
  if (!script_text) return Refuse(script_text.error().message());
  auto script = RecognizeScript(*script_text);
  if (!script) return Refuse(script.error().message());
  return std::visit(
      [](const auto& s) -> int {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ListingScript>) return RunListing();
        else if constexpr (std::is_same_v<S, AddPackageScript>) return RunAddPackage(s.path);
        else return RunStartProcess(s.target);
      },
      *script);
}

}  // namespace
}  // namespace kelvra::powershell_emulator

int main(int argc, char** argv) {
  // Windows PowerShell goes on when the program reading its output has gone: its writes to the pipe
  // fail and are ignored. On Linux a write to a pipe without a reader would end the process instead.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // A script from outside must never crash the emulator: what the libraries throw (out of memory, a
  // pattern too complex for the regular expressions) ends the run like any other failure.
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return kelvra::powershell_emulator::Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR %s\n", e.what());
    return 1;
  }
}

// kelvra-sim-setup: the setup program and uninstaller of apps on the simulated Windows machine (the
// Linux host's, or a Wine prefix). Never part of the installer.
//
//   kelvra-sim-setup install --name NAME --version V [--publisher P] [/s]
//   kelvra-sim-setup uninstall --name NAME [/S]
//
// install registers the app in HKCU's uninstall list (on Linux that of the simulated registry, the
// file named by KELVRA_SIM_REGISTRY; on Windows the real one) with uninstall commands that run
// "kelvra-sim-setup uninstall"; uninstall removes that entry. "/s" or "/S" asks for a silent run; without it a line tells what was done.
// Exit 0 on success, 1 on failure, 2 for a bad command line.
//
// KELVRA_SIM_SETUP_SLOW_MS (0 to 600000) makes an install take that long before it registers the
// app, as a real setup program takes its time.
//
// A copy served with an install order appended (setup_trailer.h) run without a command, as a setup
// program is ("<program> /s"), installs the app of that order.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "kelvra_service/setup_trailer.h"
#include "kelvra_service/uninstall_entry.h"

namespace {

using namespace kelvra;

constexpr const char* kUsage =
    "usage: kelvra-sim-setup install --name NAME --version V [--publisher P] [/s]\n"
    "       kelvra-sim-setup uninstall --name NAME [/S]";

int Fail(const std::string& message) {
  std::fprintf(stderr, "kelvra-sim-setup: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "kelvra-sim-setup: %s\n%s\n", message.c_str(), kUsage);
  return 2;
}

// The install command of the order appended to this program's file, if it carries one.
std::vector<std::string> AppendedInstallCommand() {
  auto self = kelvra_service::ThisProgramPath();
  if (!self) return {};
  std::ifstream in(*self, std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto app = kelvra_service::ReadSetupTrailer(image);
  if (!app) return {};
  return {"install", "--name", app->name, "--version", app->version, "--publisher", app->publisher};
}

// The wait KELVRA_SIM_SETUP_SLOW_MS asks for; none when it is unset or out of range.
std::chrono::milliseconds InstallDelay() {
  const char* text = std::getenv("KELVRA_SIM_SETUP_SLOW_MS");
  if (!text || !*text) return {};
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms > 0 && ms <= 600000 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds{};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "install" && args[0] != "uninstall")) {
    auto install = AppendedInstallCommand();
    args.insert(args.begin(), install.begin(), install.end());
  }
  if (args.empty()) return Usage("no command");
  const std::string command = args[0];
  if (command != "install" && command != "uninstall") return Usage("unknown command " + command);

  std::map<std::string, std::string> values;
  bool silent = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/s" || arg == "/S") {
      silent = true;
    } else if ((arg == "--name" || arg == "--version" || arg == "--publisher") && i + 1 < args.size()) {
      values[arg] = args[++i];
    } else {
      return Usage("unknown argument " + arg);
    }
  }
  const std::string name = values["--name"];
  if (name.empty()) return Usage("--name is required");
  if (command == "install" && values["--version"].empty()) return Usage("--version is required");

  if (command == "install") {
    const kelvra_service::LegacyApp app{name, values["--version"],
                                        values.contains("--publisher") ? values["--publisher"] : "Kelvra"};
    std::this_thread::sleep_for(InstallDelay());
    if (auto st = kelvra_service::RegisterLegacyApp(app); !st) return Fail(st.error().message());
    if (!silent) std::printf("Installed %s %s.\n", app.name.c_str(), app.version.c_str());
  } else {
    if (auto st = kelvra_service::UnregisterLegacyApp(name); !st) return Fail(st.error().message());
    if (!silent) std::printf("Uninstalled %s.\n", name.c_str());
  }
  return 0;
}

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
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  if (command != "install" && command != "uninstall") return Usage("unknown command " + command);

  std::map<std::string, std::string> values;
  bool silent = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "/s" || arg == "/S") {
      silent = true;
    } else if ((arg == "--name" || arg == "--version" || arg == "--publisher") && i + 1 < argc) {
      values[arg] = argv[++i];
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
    if (auto st = kelvra_service::RegisterLegacyApp(app); !st) return Fail(st.error().message());
    if (!silent) std::printf("Installed %s %s.\n", app.name.c_str(), app.version.c_str());
  } else {
    if (auto st = kelvra_service::UnregisterLegacyApp(name); !st) return Fail(st.error().message());
    if (!silent) std::printf("Uninstalled %s.\n", name.c_str());
  }
  return 0;
}

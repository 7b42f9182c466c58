#include "shell/window_host.h"

#include <filesystem>
#include <string>

#include "windows_utils/theme_helpers.h"

#ifdef _WIN32
#include "platform/utf16.h"
#include "platform/windows/program_path.h"
#endif

namespace kelvra::shell {
namespace {

// The name of the running program's file, or empty where it is not known.
std::string ProgramFileName() {
#ifdef _WIN32
  const std::wstring path = platform::windows::ProgramPath();
  if (path.empty()) return {};
  return platform::FromWide(std::filesystem::path(path).filename().wstring()).value_or("");
#else
  return {};  // the Linux host's web view keeps no data of its own
#endif
}

}  // namespace

WindowHost MachineWindowHost(const platform::HostFacts& host, const platform::Registry& registry) {
  WindowHost window_host{.registry = &registry,
                         .dark_theme = [&registry] { return windows_utils::IsDarkMode(registry); }};
  const std::string appdata = host.Getenv("APPDATA");
  const std::string program = ProgramFileName();
  if (!appdata.empty() && !program.empty()) window_host.web_data_folder = appdata + "\\" + program;
  return window_host;
}

}  // namespace kelvra::shell

/*
 * Derives an app's uninstall entry: the registry key from its sanitised name, and the string
 * values, including uninstall command lines built by quoting the program and each argument for
 * Windows parsing. The platform files call UninstallEntryValues and UninstallEntryKey when they
 * write the entry.
 */
#include "kelvra_service/uninstall_entry.h"

#include <cctype>

#include "platform/command_line_quoting.h"

namespace kelvra::kelvra_service {

std::string UninstallSubkey(std::string_view name) {
  std::string key = "KelvraSim.";
  // Example: "My App!" becomes KelvraSim.My_App_, so distinct names can map to the same subkey;
  // unsigned char keeps isalnum defined for bytes above 127.
  for (unsigned char c : name) key += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  return key;
}

std::string UninstallEntryKey(std::string_view name) {
  return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + UninstallSubkey(name);
}

base::Result<std::string> WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name ends at the next double quote, with no escapes.
  if (program.find('"') != std::string::npos || program.find('\0') != std::string::npos)
    return base::Fail(base::New("a program path with a double quote cannot be registered: " + program));
  // The program is only wrapped in quotes, not escaped, which is why a quote in it is refused
  // above.
  std::string line = "\"" + program + "\"";
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return base::Fail(base::New("an argument holds a NUL character"));
    line += " " + platform::QuoteCommandLineArgument(std::string_view(arg));
  }
  return line;
}

base::Result<std::vector<std::pair<std::string, std::string>>> UninstallEntryValues(
    const LegacyApp& app, const std::filesystem::path& uninstaller) {
  // A failed command line fails the whole entry, so nothing is written.
  auto uninstall = WindowsCommandLine(uninstaller.string(), {"uninstall", "--name", app.name});
  if (!uninstall) return base::Fail(uninstall.error());
  return std::vector<std::pair<std::string, std::string>>{
      {"DisplayName", app.name + " " + app.version},
      {"DisplayVersion", app.version},
      {"Publisher", app.publisher},
      {"UninstallString", *uninstall},
      {"QuietUninstallString", *uninstall + " /S"},
  };
}

}  // namespace kelvra::kelvra_service

#include "kelvra_service/uninstall_entry.h"

#include <cctype>
#include <functional>

#include "platform/command_line_quoting.h"
#include "platform/sim_registry.h"
#include "powershell_emulator/file_lock.h"

namespace kelvra::kelvra_service {
namespace {

constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string EntryKey(std::string_view name) { return std::string(kUninstallKey) + "\\" + UninstallSubkey(name); }

// Runs `edit` on the registry file under the lock every tool of the simulated machine takes for it.
base::Status EditRegistry(const std::string& registry,
                          const std::function<base::Status(platform::SimRegistryWriter&)>& edit) {
  auto lock = powershell_emulator::FileLock::Acquire(registry + ".lock");
  if (!lock) return base::Fail(lock.error());
  auto writer = platform::SimRegistryWriter::Load(registry);
  if (!writer) return base::Fail(base::Wrap("reading the registry " + registry, writer.error()));
  if (auto edited = edit(*writer); !edited) return edited;
  return writer->Save();
}

}  // namespace

std::string UninstallSubkey(std::string_view name) {
  std::string key = "KelvraSim.";
  for (unsigned char c : name) key += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  return key;
}

base::Result<std::string> WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name ends at the next double quote, with no escapes.
  if (program.find('"') != std::string::npos || program.find('\0') != std::string::npos)
    return base::Fail(base::New("a program path with a double quote cannot be registered: " + program));
  std::string line = "\"" + program + "\"";
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return base::Fail(base::New("an argument holds a NUL character"));
    line += " " + platform::QuoteCommandLineArgument(std::string_view(arg));
  }
  return line;
}

base::Status RegisterLegacyApp(const std::string& registry, const LegacyApp& app, const std::filesystem::path& uninstaller) {
  auto uninstall = WindowsCommandLine(uninstaller.string(), {"uninstall", "--name", app.name});
  if (!uninstall) return base::Fail(uninstall.error());
  return EditRegistry(registry, [&](platform::SimRegistryWriter& writer) -> base::Status {
    const std::string key = EntryKey(app.name);
    writer.DeleteKey(platform::Hive::kCurrentUser, key);
    writer.SetString(platform::Hive::kCurrentUser, key, "DisplayName", app.name + " " + app.version);
    writer.SetString(platform::Hive::kCurrentUser, key, "DisplayVersion", app.version);
    writer.SetString(platform::Hive::kCurrentUser, key, "Publisher", app.publisher);
    writer.SetString(platform::Hive::kCurrentUser, key, "UninstallString", *uninstall);
    writer.SetString(platform::Hive::kCurrentUser, key, "QuietUninstallString", *uninstall + " /S");
    return {};
  });
}

base::Status UnregisterLegacyApp(const std::string& registry, std::string_view name) {
  const std::string key = EntryKey(name);
  return EditRegistry(registry, [&](platform::SimRegistryWriter& writer) -> base::Status {
    // The writer cannot tell whether the key exists; a registry read can.
    auto reader = platform::NewFileRegistry(registry);
    if (!reader->Open(platform::Hive::kCurrentUser, key))
      return base::Fail(base::New(std::string(name) + " is not installed"));
    writer.DeleteKey(platform::Hive::kCurrentUser, key);
    return {};
  });
}

}  // namespace kelvra::kelvra_service

// The legacy install records on the Linux host: HKCU of the simulated registry file named by
// KELVRA_SIM_REGISTRY, edited under the PowerShell emulator's lock so both tools keep each other's
// writes.
#include <cstdlib>
#include <functional>

#include "kelvra_service/uninstall_entry.h"
#include "platform/sim_registry.h"
#include "powershell_emulator/file_lock.h"

namespace kelvra::kelvra_service {
namespace {

base::Result<std::string> RegistryFile() {
  const char* registry = std::getenv(platform::kSimRegistryVariable);
  if (registry == nullptr || *registry == '\0')
    return base::Fail(
        base::New(std::string(platform::kSimRegistryVariable) + " does not name the simulated registry file"));
  return std::string(registry);
}

// Runs `edit` on the registry file under the lock every tool of the simulated machine takes for it.
base::Status EditRegistry(const std::function<base::Status(const std::string&, platform::SimRegistryWriter&)>& edit) {
  auto registry = RegistryFile();
  if (!registry) return base::Fail(registry.error());
  auto lock = powershell_emulator::FileLock::Acquire(*registry + ".lock");
  if (!lock) return base::Fail(lock.error());
  auto writer = platform::SimRegistryWriter::Load(*registry);
  if (!writer) return base::Fail(base::Wrap("reading the registry " + *registry, writer.error()));
  if (auto edited = edit(*registry, *writer); !edited) return edited;
  return writer->Save();
}

}  // namespace

base::Result<std::filesystem::path> ThisProgramPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail(base::New("cannot find this program's own path: " + ec.message()));
  return self;
}

base::Status RegisterLegacyApp(const LegacyApp& app) {
  auto self = ThisProgramPath();
  if (!self) return base::Fail(self.error());
  auto values = UninstallEntryValues(app, *self);
  if (!values) return base::Fail(values.error());
  return EditRegistry([&](const std::string&, platform::SimRegistryWriter& writer) -> base::Status {
    const std::string key = UninstallEntryKey(app.name);
    writer.DeleteKey(platform::Hive::kCurrentUser, key);
    for (const auto& [name, value] : *values) writer.SetString(platform::Hive::kCurrentUser, key, name, value);
    return {};
  });
}

base::Status UnregisterLegacyApp(std::string_view name) {
  const std::string key = UninstallEntryKey(name);
  return EditRegistry([&](const std::string& registry, platform::SimRegistryWriter& writer) -> base::Status {
    // The writer cannot tell whether the key exists; a registry read can.
    auto reader = platform::NewFileRegistry(registry);
    if (!reader->Open(platform::Hive::kCurrentUser, key))
      return base::Fail(base::New(std::string(name) + " is not installed"));
    writer.DeleteKey(platform::Hive::kCurrentUser, key);
    return {};
  });
}

}  // namespace kelvra::kelvra_service

// The simulated Windows registry of the Linux host: a JSON file holding the HKCU and HKLM trees.
//
//   {"HKCU": {"keys": {"Software": {"keys": {...}, "values": {"Name": {"type": "REG_SZ", "data": "x"}}}}},
//    "HKLM": {...}}
//
// Types are REG_SZ, REG_EXPAND_SZ (string data) and REG_DWORD (number data). Key and value names match
// ignoring ASCII letter case, as on Windows; subkeys enumerate in stored order. A subkey record that is
// not an object is damage: the enumeration stops there with an error and keeps the names before it.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/registry.h"

namespace kelvra::platform {

// The environment variable that names the simulated registry file.
inline constexpr const char* kSimRegistryVariable = "KELVRA_SIM_REGISTRY";

// A registry read from the file at each Open, so changes made by tools show up at once.
std::unique_ptr<Registry> NewFileRegistry(std::string path);

// Builds or edits a simulated registry file (tests and tools).
class SimRegistryWriter {
 public:
  // Loads `path` when it exists; an unreadable or damaged file is an error.
  static base::Result<SimRegistryWriter> Load(const std::string& path);

  void SetString(Hive hive, std::string_view key, std::string_view name, std::string_view value,
                 bool expand = false);
  void SetDword(Hive hive, std::string_view key, std::string_view name, std::uint32_t value);
  void CreateKey(Hive hive, std::string_view key);
  void DeleteKey(Hive hive, std::string_view key);
  void DeleteValue(Hive hive, std::string_view key, std::string_view name);
  // Writes the file atomically (temporary file, then rename).
  base::Status Save() const;

 private:
  std::string path_;
  nlohmann::ordered_json root_ = nlohmann::ordered_json::object();
};

}  // namespace kelvra::platform

// Read-only registry access: hives, keys, typed values, subkey enumeration. On Windows the real
// registry; on Linux a simulated one stored as a JSON file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kelvra::platform {

enum class Hive { kCurrentUser, kLocalMachine };

enum class ValueType { kString, kExpandString, kDword };

struct RegistryValue {
  ValueType type = ValueType::kString;
  std::string text;        // REG_SZ / REG_EXPAND_SZ, UTF-8
  std::uint32_t dword = 0;  // REG_DWORD
};

// What an enumeration of subkeys read: the names, in stored order, and the error that ended it
// early. A failure part-way keeps the names read before it; `error` is empty when all were read.
struct SubKeyList {
  std::vector<std::string> names;
  base::Error error;
};

// An open key; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual base::Result<RegistryValue> Value(std::string_view name) const = 0;
  // Names of the direct subkeys, in stored order.
  [[nodiscard]] virtual SubKeyList SubKeyNames() const = 0;

  base::Result<std::string> String(std::string_view name) const;         // REG_SZ or REG_EXPAND_SZ
  base::Result<std::uint32_t> Dword(std::string_view name) const;        // REG_DWORD
};

class Registry {
 public:
  virtual ~Registry() = default;
  // `path` uses "\" between keys; names match ignoring letter case. A missing key is an error whose
  // chain holds ErrKeyNotFound.
  virtual base::Result<std::unique_ptr<RegistryKey>> Open(Hive hive, std::string_view path) const = 0;
};

extern const base::Error ErrKeyNotFound;    // "The system cannot find the file specified."
extern const base::Error ErrValueNotFound;  // value missing
extern const base::Error ErrValueType;      // value of another type

}  // namespace kelvra::platform

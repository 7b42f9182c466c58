// Facts about the machine and the user that the program asks the operating system for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::platform {

enum class Machine : std::uint16_t {
  kUnknown = 0,
  kI386 = 0x014c,
  kAmd64 = 0x8664,
  kArm64 = 0xAA64,
};

struct OsVersion {
  std::uint32_t major = 0, minor = 0, build = 0;
};

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  // The machine's native architecture, whatever this program was built for.
  virtual base::Result<Machine> NativeMachine() const = 0;
  virtual OsVersion Version() const = 0;
  // FOLDERID_LocalAppData on Windows; LOCALAPPDATA, else the XDG data folder, on Linux.
  virtual base::Result<std::string> LocalAppDataFolder() const = 0;
  virtual std::string Getenv(const std::string& name) const = 0;
  // The user's preferred UI languages, most preferred first.
  virtual base::Result<std::vector<std::string>> PreferredUILanguages() const = 0;
  virtual base::Result<std::string> UserDefaultLocaleName() const = 0;
  virtual base::Result<std::string> SystemDefaultLocaleName() const = 0;
};

// The user's local application data folder: the host's known folder, else its LOCALAPPDATA variable;
// empty when neither names one.
std::string LocalAppData(const HostFacts& host);

}  // namespace kelvra::platform

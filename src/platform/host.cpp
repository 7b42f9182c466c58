/*
 * Uses LOCALAPPDATA when the host's known-folder lookup fails or returns empty.
 */
#include "platform/host.h"

namespace kelvra::platform {

std::string LocalAppData(const HostFacts& host) {
  if (auto folder = host.LocalAppDataFolder(); folder && !folder->empty()) return *folder;
  return host.Getenv("LOCALAPPDATA");
}

}  // namespace kelvra::platform

#include "platform/web_runtime_registry.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "base/gofmt.h"

namespace kelvra::platform {
namespace {

using Version = std::array<std::uint64_t, 4>;

base::Result<Version> parseVersion(std::string_view text) {
  Version parts{};
  std::size_t count = 0;
  std::string_view rest = text;
  for (;;) {
    const std::string_view part = rest.substr(0, rest.find('.'));
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size())
      return base::Fail(base::New("invalid runtime version " + base::Quote(text)));
    ++count;
    if (part.size() == rest.size()) return parts;
    if (count == parts.size()) return base::Fail(base::New("invalid runtime version " + base::Quote(text)));
    rest.remove_prefix(part.size() + 1);
  }
}

// The recorded version in one key; empty when the key records none.
std::string recordedVersion(const Registry& registry, Hive hive, std::string_view path) {
  auto key = registry.Open(hive, path);
  if (!key) return {};
  auto version = (*key)->String("pv");
  if (!version || *version == "0.0.0.0") return {};
  return *version;
}

}  // namespace

base::Result<std::string> RegistryWebRuntime::AvailableBrowserVersion() const {
  if (auto machine = recordedVersion(registry_, Hive::kLocalMachine, kWebRuntimeMachineKey); !machine.empty())
    return machine;
  return recordedVersion(registry_, Hive::kCurrentUser, kWebRuntimeUserKey);
}

base::Result<int> RegistryWebRuntime::CompareBrowserVersions(std::string_view a, std::string_view b) const {
  auto x = parseVersion(a);
  if (!x) return base::Fail(x.error());
  auto y = parseVersion(b);
  if (!y) return base::Fail(y.error());
  return *x < *y ? -1 : *x > *y ? 1 : 0;
}

}  // namespace kelvra::platform

/*
 * Renders secure random bytes as lower-case hexadecimal and wraps the incremental SHA-512 in a
 * one-shot helper. RandomHex hands a random-source failure back to its caller, while RandomHexID
 * falls back to the wall clock so it still returns an identifier.
 */
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto.h"

namespace kelvra::platform {

namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t v : bytes) out += fmt::format("{:02x}", v);
  return out;
}

}  // namespace

Sha512::Digest Sha512::Of(std::string_view data) {
  Sha512 h;
  h.Update(data);
  return h.Final();
}

base::Result<std::string> RandomHex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto st = RandomBytes(bytes); !st) return base::Fail(st.error());
  return Hex(bytes);
}

std::string RandomHexID(bool uuid_v4) {
  std::array<std::uint8_t, 16> b{};
  if (!RandomBytes(b)) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return fmt::format("{:x}", static_cast<std::uint64_t>(ns));
  }
  if (uuid_v4) {
    // Sets the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, marking a
    // version-4 UUID.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  }
  return Hex(b);
}

}  // namespace kelvra::platform

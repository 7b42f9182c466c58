// SHA-512 and a cryptographically secure random source.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

class Sha512 {
 public:
  using Digest = std::array<std::uint8_t, 64>;
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = delete;
  Sha512& operator=(const Sha512&) = delete;
  void Update(std::string_view data);
  Digest Final();
  static Digest Of(std::string_view data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Fills `out` with random bytes from the operating system's secure source.
base::Status RandomBytes(std::span<std::uint8_t> out);

// `count` random bytes as 2 * count lower-case hexadecimal digits: a secret token.
base::Result<std::string> RandomHex(std::size_t count);

// 16 random bytes as 32 lower-case hexadecimal digits, with the version-4 UUID bits set when asked.
// Should the random source fail, the wall time in nanoseconds in hexadecimal, so an identifier is
// always produced.
std::string RandomHexID(bool uuid_v4 = false);

}  // namespace kelvra::platform

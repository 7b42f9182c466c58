// SHA-512 and a cryptographically secure random source.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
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

}  // namespace kelvra::platform

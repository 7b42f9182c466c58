// Small solid-colour PNG images for app icons, written without an image library: 8-bit RGB rows in
// stored (uncompressed) deflate blocks.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::kelvra_service {

struct Rgb {
  std::uint8_t r, g, b;
};

// A `size` x `size` PNG file filled with `fill`, with a one-pixel `border`. `size` is 1 to 256.
std::string SolidPng(int size, Rgb fill, Rgb border);

}  // namespace kelvra::kelvra_service

// Small text helpers shared across the program.
#pragma once

#include <string_view>

namespace kelvra::base {

// Equal ignoring the letter case of ASCII letters (other bytes must match exactly).
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// True when the text holds an ASCII control character (below 0x20, or DEL).
constexpr bool HasAsciiControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace kelvra::base

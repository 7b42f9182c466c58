// Standard base64 (RFC 4648 alphabet, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvra::base {

std::string EncodeBase64(std::string_view bytes);

// The bytes of strict standard base64: whole four-character groups, "=" padding only at the very
// end, and the unused bits of the last character zero. Nothing for any other text.
std::optional<std::string> DecodeBase64Strict(std::string_view text);

}  // namespace kelvra::base

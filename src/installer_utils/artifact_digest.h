// Describing a saved setup program: its size and SHA-512, as telemetry reports a failed one.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelvra::installer_utils {

// The standard padded Base64 of the file's SHA-512 (88 characters).
[[nodiscard]] base::Result<std::string> ShaForPath(const std::string& path);

struct ArtifactInfo {
  std::int64_t size = 0;  // 0 when the file's size cannot be read
  std::string sha512;     // empty when the file cannot be read
};
ArtifactInfo ArtifactDetails(const std::string& path);

}  // namespace kelvra::installer_utils

// Describing a saved setup program: its size and SHA-512, as telemetry reports a failed one.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace kelvra::installer_utils {

// A SHA-512 digest as standard padded Base64 (88 characters), the form the manifest gives.
std::string sha512Base64(const platform::Sha512::Digest& digest);

// The digest of everything left to read in an open file.
base::Result<std::string> ShaForFile(platform::ReadOnlyFile& file);

// The digest of the file at `path`.
base::Result<std::string> ShaForPath(const std::string& path);

struct ArtifactInfo {
  std::int64_t size = 0;  // 0 when the file's size cannot be read
  std::string sha512;     // empty when the file cannot be read
};
ArtifactInfo ArtifactDetails(const std::string& path);

}  // namespace kelvra::installer_utils

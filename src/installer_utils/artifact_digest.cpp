#include "installer_utils/artifact_digest.h"

#include <array>

#include "base/base64.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace kelvra::installer_utils {

std::string sha512Base64(const platform::Sha512::Digest& digest) {
  return base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

base::Result<std::string> ShaForFile(platform::ReadOnlyFile& file) {
  platform::Sha512 hasher;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    auto n = file.Read(buffer);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    hasher.Update(std::string_view(buffer.data(), *n));
  }
  return sha512Base64(hasher.Final());
}

base::Result<std::string> ShaForPath(const std::string& path) {
  auto file = platform::ReadOnlyFile::Open(path);
  if (!file) return base::Fail(file.error());
  return ShaForFile(*file);
}

ArtifactInfo ArtifactDetails(const std::string& path) {
  ArtifactInfo info;
  if (auto size = platform::FileSize(path)) info.size = *size;
  if (auto sha = ShaForPath(path)) info.sha512 = std::move(*sha);
  return info;
}

}  // namespace kelvra::installer_utils

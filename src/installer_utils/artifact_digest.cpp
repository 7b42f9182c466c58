#include "installer_utils/artifact_digest.h"

#include <array>

#include "base/base64.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace kelvra::installer_utils {

base::Result<std::string> ShaForPath(const std::string& path) {
  auto file = platform::ReadOnlyFile::Open(path);
  if (!file) return base::Fail(file.error());
  platform::Sha512 hasher;
  std::array<char, 64 * 1024> buffer;
  while (true) {
    auto n = file->Read(buffer);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    hasher.Update(std::string_view(buffer.data(), *n));
  }
  auto digest = hasher.Final();
  return base::EncodeBase64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

ArtifactInfo ArtifactDetails(const std::string& path) {
  ArtifactInfo info;
  if (auto size = platform::FileSize(path)) info.size = *size;
  if (auto sha = ShaForPath(path)) info.sha512 = std::move(*sha);
  return info;
}

}  // namespace kelvra::installer_utils

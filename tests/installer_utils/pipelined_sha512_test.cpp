#include "installer_utils/pipelined_sha512.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"

namespace kelvra::installer_utils {
namespace {

constexpr std::size_t kBuf = PipelinedSha512::kBufferBytes;

std::string Bytes(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

// Sizes around the buffer edges, and more bytes than all buffers hold at once, so that the caller
// waits for the hashing thread; given in chunks that straddle buffer edges and in one piece.
TEST(PipelinedSha512Test, DigestEqualsThatOfTheWholeInput) {
  const std::size_t sizes[] = {0,    1,        kBuf - 1,
                               kBuf, kBuf + 1, (PipelinedSha512::kBufferCount + 2) * kBuf + 3};
  const std::size_t chunks[] = {1000, 512 * 1024, 3 * kBuf};
  for (std::size_t size : sizes) {
    const std::string data = Bytes(size);
    for (std::size_t chunk : chunks) {
      PipelinedSha512 sha;
      for (std::size_t at = 0; at < size; at += chunk) sha.Update(std::string_view(data).substr(at, chunk));
      EXPECT_EQ(sha.Final(), platform::Sha512::Of(data)) << "size " << size << ", chunks of " << chunk;
    }
  }
}

// An abandoned digest (a paused download) stops its thread without Final.
TEST(PipelinedSha512Test, DroppedWithoutFinalStopsItsThread) {
  const std::string data = Bytes((PipelinedSha512::kBufferCount + 1) * kBuf + 5);
  for (int i = 0; i < 20; ++i) {
    PipelinedSha512 sha;
    sha.Update(data);
  }
  SUCCEED();
}

}  // namespace
}  // namespace kelvra::installer_utils

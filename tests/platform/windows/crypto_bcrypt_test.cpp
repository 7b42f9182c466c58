// SHA-512 and random bytes of the Windows host.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/crypto.h"

namespace kelvra::platform {
namespace {

std::string Hex(const Sha512::Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Sha512Test, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha512::Of(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Sha512Test, IncrementalMatchesOneShotAndFinalResets) {
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 977);
  Sha512 h;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min<std::size_t>(1 + (at % 65521), data.size() - at);  // uneven pieces
    h.Update(std::string_view(data).substr(at, n));
    at += n;
  }
  EXPECT_EQ(Hex(h.Final()), Hex(Sha512::Of(data)));
  h.Update("abc");  // a finished hash starts over
  EXPECT_EQ(Hex(h.Final()), Hex(Sha512::Of("abc")));
}

TEST(RandomBytesTest, FillsBuffersThatDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(RandomBytes(a));
  ASSERT_TRUE(RandomBytes(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
  auto hex = RandomHex(16);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->size(), 32u);
  EXPECT_NE(RandomHexID(), RandomHexID());
}

}  // namespace
}  // namespace kelvra::platform

#include <gtest/gtest.h>

#include "base/base64.h"

namespace kelvra::base {
namespace {

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64Strict(text), bytes) << text;
  }
}

TEST(Base64Test, StrictDecodingRefusesEverythingElse) {
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm8=Zm8=", "Z===", "Zm-v", "Zm_v", "Zm9v\n", " Zm9v", "===="})
    EXPECT_FALSE(DecodeBase64Strict(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kelvra::base

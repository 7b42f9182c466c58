#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace kelvra::platform {
namespace {

TEST(Utf16Test, ConvertsBothWaysWithSurrogatePairs) {
  const std::string text = "K\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::wstring wide = ToWide(text);
  EXPECT_EQ(wide, (std::wstring{L'K', wchar_t(0xE4), wchar_t(0x20AC), wchar_t(0xD83D), wchar_t(0xDE00)}));
  EXPECT_EQ(FromWide(wide).value(), text);
  EXPECT_EQ(ToWide("a\xFF"), (std::wstring{L'a', wchar_t(0xFFFD)}));
  EXPECT_EQ(ToWide(std::string("a\0b", 3)).size(), 3u);
}

TEST(Utf16Test, RefusesWhatTheSystemCannotTake) {
  EXPECT_FALSE(ToWideTerminated(std::string("a\0b", 3)).has_value());
  EXPECT_EQ(ToWideTerminated("ab").value(), L"ab");
  EXPECT_FALSE(FromWide(std::wstring{L'a', wchar_t(0xD800)}).has_value());
  EXPECT_FALSE(FromWide(std::wstring{wchar_t(0xDC00), L'a'}).has_value());
}

}  // namespace
}  // namespace kelvra::platform

// Our UTF-8 and UTF-16 conversions against the system's MultiByteToWideChar and WideCharToMultiByte.
#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "platform/utf16.h"

#include "support/status_matchers.h"

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

// The system's reading of UTF-8; none when it refuses the text as invalid.
std::optional<std::wstring> SystemWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
  return out;
}

// The system's writing of UTF-16 as UTF-8; none when it refuses an unpaired surrogate.
std::optional<std::string> SystemUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

TEST(Utf16SystemTest, Utf8ToWideMatchesMultiByteToWideChar) {
  const std::string valid[] = {
      "",
      "Kelvra",
      std::string("a\0b", 3),
      "\xC2\x80 \xC3\xA4 \xDF\xBF",                     // two bytes: U+0080, U+00E4, U+07FF
      "\xE0\xA0\x80 \xE2\x82\xAC \xED\x9F\xBF",         // three bytes: U+0800, U+20AC, U+D7FF
      "\xEE\x80\x80 \xEF\xBF\xBD \xEF\xBF\xBF",         // U+E000, U+FFFD, U+FFFF
      "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",  // U+10000, U+1F600, U+10FFFF
      "\xEF\xBB\xBFwith a byte order mark",
  };
  for (const auto& text : valid) {
    const auto system = SystemWide(text);
    ASSERT_TRUE(system.has_value()) << text;
    EXPECT_EQ(ToWide(text), *system) << text;
    EXPECT_TRUE(base::utf8::IsValid(text)) << text;
  }
  // The system refuses each of these as invalid UTF-8; our reading replaces the damage with U+FFFD
  // and our check calls it invalid.
  const std::string invalid[] = {
      "\x80",                  // a continuation byte alone
      "a\xC3",                 // cut short
      "\xC0\xAF",              // overlong "/"
      "\xE0\x80\xAF",          // overlong, three bytes
      "\xED\xA0\x80",          // an encoded surrogate
      "\xED\xA0\xBD\xED\xB8\x80",  // a surrogate pair encoded as two characters
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",  // five bytes
      "\xFF",
  };
  for (const auto& text : invalid) {
    EXPECT_FALSE(SystemWide(text).has_value()) << text;
    EXPECT_FALSE(base::utf8::IsValid(text)) << text;
    EXPECT_NE(ToWide(text).find(L'\xFFFD'), std::wstring::npos) << text;
  }
}

TEST(Utf16SystemTest, WideToUtf8MatchesWideCharToMultiByte) {
  const std::wstring valid[] = {
      L"",
      L"Kelvra",
      std::wstring(L"a\0b", 3),
      L"\x00E4\x20AC\xFFFF",
      std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},  // U+1F600
      std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)},  // U+10FFFF
  };
  for (const auto& text : valid) {
    const auto system = SystemUtf8(text);
    ASSERT_TRUE(system.has_value());
    auto ours = FromWide(text);
    ASSERT_THAT(ours, IsOk());
    EXPECT_EQ(*ours, *system);
    // And back again.
    EXPECT_EQ(ToWide(*ours), text);
  }
  const std::wstring unpaired[] = {
      std::wstring{wchar_t(0xD83D)},
      std::wstring{L'a', wchar_t(0xDE00), L'b'},
      std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)},  // the halves in the wrong order
      std::wstring{wchar_t(0xD83D), L'x'},
  };
  for (const auto& text : unpaired) {
    EXPECT_FALSE(SystemUtf8(text).has_value());
    EXPECT_FALSE(FromWide(text).has_value());
  }
}

TEST(Utf16SystemTest, TerminatedTextRefusesNul) {
  EXPECT_EQ(ToWideTerminated("R\xC3\xA4knare").value(), L"R\x00E4knare");
  EXPECT_FALSE(ToWideTerminated(std::string("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace kelvra::platform

/*
 * Tests quoting text as a single-quoted PowerShell literal, reading such a literal back, and
 * encoding a script for -EncodedCommand as Base64 of UTF-16 little-endian. The writer doubles
 * every single-quote character, ASCII or typographic, and refuses NUL and invalid UTF-8. The
 * parser takes any single-quote kind as opener, closer or escape. It returns the value and the
 * bytes it consumed, and the round-trip test ties writer and parser together.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "windows_utils/powershell_script.h"

#include "support/status_matchers.h"

using kelvra::testing::IsOk;

namespace kelvra::windows_utils {
namespace {

TEST(PowerShellLiteralTest, DoublesEverySingleQuoteCharacterAndNothingElse) {
  // The four typographic single quotes are doubled like the ASCII one. $, backticks and line
  // breaks stay as written, so text that tries to close the literal stays inside it.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"https://example.com/a.msix", "'https://example.com/a.msix'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"a\u2018b", "'a\u2018\u2018b'"},
      {"a\u2019b", "'a\u2019\u2019b'"},
      {"a\u201Ab", "'a\u201A\u201Ab'"},
      {"a\u201Bb", "'a\u201B\u201Bb'"},
      {"\u201C\u201D\"", "'\u201C\u201D\"'"},  // double quotes of any kind end nothing in a single-quoted literal
      {"$env:TEMP $(Remove-Item x) `n", "'$env:TEMP $(Remove-Item x) `n'"},
      {"line1\nline2\r\n", "'line1\nline2\r\n'"},
      {"x'; Start-Process calc; '", "'x''; Start-Process calc; '''"},
      {"\xf0\x9f\x98\x80\u00e9", "'\xf0\x9f\x98\x80\u00e9'"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(PowerShellLiteral(text).value(), literal) << text;
}

TEST(PowerShellLiteralTest, RefusesNulAndInvalidUtf8) {
  for (std::string bad : {std::string("a\0b", 3), std::string("a\xffz"), std::string("\xe2\x80"), std::string("\xed\xa0\x80")}) {
    // Each bad input is refused with a non-empty message. The two checks below show the messages
    // name NUL and UTF-8.
    auto literal = PowerShellLiteral(bad);
    ASSERT_FALSE(literal.has_value()) << bad;
    EXPECT_FALSE(literal.error().message().empty());
  }
  EXPECT_NE(PowerShellLiteral(std::string("a\0b", 3)).error().message().find("NUL"), std::string::npos);
  EXPECT_NE(PowerShellLiteral("a\xff").error().message().find("UTF-8"), std::string::npos);
}

TEST(ParsePowerShellLiteralTest, ReadsBackEveryLiteralItWrote) {
  const std::string texts[] = {
      "",  "it's", "''", "a\u2018b\u2019c\u201Ad\u201Be", "\u2019\u2019'", "$env:TEMP `n $(x)",
      "line1\nline2\r\n", "x'; Start-Process calc; '", "\xf0\x9f\x98\x80 \u00e9",
  };
  for (const auto& text : texts) {
    const std::string literal = PowerShellLiteral(text).value();
    // The appended " -Rest 'x'" checks that parsing stops at the literal's end, so `length` must
    // equal the literal's byte size.
    auto parsed = ParsePowerShellLiteral(literal + " -Rest 'x'");
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->value, text);
    EXPECT_EQ(parsed->length, literal.size()) << text;
  }
}

TEST(ParsePowerShellLiteralTest, AnySingleQuoteOpensClosesAndEscapes) {
  const std::tuple<std::string, std::string, std::size_t> cases[] = {
      {"\u2018abc\u2019 tail", "abc", 9},  // typographic quotes open and close
      {"'a\u2019'b' tail", "a'b", 8},      // a mixed pair stands for its second quote
      {"'a''' tail", "a'", 5},             // a doubled quote, then the closing one
      {"'\u201C\"`$x'", "\u201C\"`$x", 9},  // double quotes, backtick and $ are plain characters
  };
  for (const auto& [script, value, length] : cases) {
    auto parsed = ParsePowerShellLiteral(script);
    ASSERT_TRUE(parsed.has_value()) << script << ": " << parsed.error().message();
    EXPECT_EQ(parsed->value, value) << script;
    EXPECT_EQ(parsed->length, length) << script;
  }
}

TEST(ParsePowerShellLiteralTest, RefusesWhatIsNotOneWholeLiteral) {
  // Refused: empty text, no quote, a leading blank, double quotes, an unclosed literal, one ending
  // in a doubled quote with no closer, and invalid UTF-8 inside.
  for (std::string bad : {std::string(""), std::string("abc"), std::string(" 'a'"), std::string("\"a\""),
                          std::string("'open"), std::string("'a''"), std::string("'a\xff'")}) {
    auto parsed = ParsePowerShellLiteral(bad);
    EXPECT_FALSE(parsed.has_value()) << bad;
  }
}

TEST(EncodedCommandTest, KnownVectors) {
  EXPECT_EQ(newEncodedPSScript("Get-Date"), "RwBlAHQALQBEAGEAdABlAA==");
  // An empty script encodes to empty text.
  EXPECT_EQ(newEncodedPSScript(""), "");
  // U+00E9 is E9 00; U+1F600 is the surrogate pair D83D DE00, each unit little-endian.
  EXPECT_EQ(newEncodedPSScript("\u00e9"), "6QA=");
  EXPECT_EQ(newEncodedPSScript("\xf0\x9f\x98\x80"), "PdgA3g==");
}

TEST(EncodedCommandTest, RoundTripsScriptsAndReplacesInvalidBytes) {
  // Invalid bytes are replaced by U+FFFD during encoding, so decoding yields replacement
  // characters, while NUL survives.
  const std::pair<std::string, std::string> cases[] = {
      {"Get-Date", "Get-Date"},
      {"Write-Output 'Grüße, 世界' # \xf0\x9f\x98\x80\r\n$x = 1", "Write-Output 'Grüße, 世界' # \xf0\x9f\x98\x80\r\n$x = 1"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"x\xffy\xc3", "x\uFFFDy\uFFFD"},
  };
  for (const auto& [script, decoded] : cases) {
    auto back = decodePSEncodedCommand(newEncodedPSScript(script));
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, decoded);
  }
}

TEST(EncodedCommandTest, DecodingRefusesWhatIsNotUtf16Base64) {
  for (const char* bad : {
           "RwBlAHQ",   // not whole Base64 groups
           "Rw==",      // one byte: an odd count cannot be UTF-16
           "RwBl",      // three bytes
           "ANhBAA==",  // a high surrogate followed by "A"
           "Pdg=",      // a high surrogate at the end
           "ANw=",      // a low surrogate alone
       }) {
    // Each input must be refused outright, with no partial result.
    auto decoded = decodePSEncodedCommand(bad);
    EXPECT_FALSE(decoded.has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelvra::windows_utils

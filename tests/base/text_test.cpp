#include <gtest/gtest.h>

#include "base/gofmt.h"
#include "base/json.h"
#include "base/utf8.h"

#include "support/status_matchers.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsOk;

namespace kelvra::base {
namespace {

using namespace std::chrono_literals;

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\x", R"("C:\\Users\\x")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xc3", R"("\xc3")"},                       // cut sequence
      {"\xc2\xa0|\xe2\x80\x8b", R"("\u00a0|\u200b")"},  // no-break space, zero-width space
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},           // private use plane
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},      // emoji prints
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Utf16Test, ConvertsBothWaysKeepingNulAndReplacingInvalidBytes) {
  const std::string text("A\0\xc3\xa9\xf0\x9f\x98\x80", 8);
  const std::u16string units{u'A', 0, u'\u00e9', 0xD83D, 0xDE00};
  EXPECT_EQ(utf8::ToUtf16(text), units);
  EXPECT_EQ(utf8::FromUtf16(units).value(), text);
  EXPECT_EQ(utf8::ToUtf16("x\xff\xc3"), (std::u16string{u'x', 0xFFFD, 0xFFFD}));
  for (std::u16string bad : {std::u16string{0xD83D}, std::u16string{0xDE00, 0xD83D}, std::u16string{0xD83D, u'a'}})
    EXPECT_FALSE(utf8::FromUtf16(bad).has_value());
}

TEST(DurationTest, ShortForms) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0s, "0s"},       {5s, "5s"},          {45s, "45s"},          {90s, "1m30s"},
      {1h, "1h0m0s"},   {3723s, "1h2m3s"},   {1500ms, "1.5s"},      {1500us, "1.5ms"},
      {250us, "250\u00b5s"}, {7ns, "7ns"},   {-2s, "-2s"},          {168h, "168h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(JsonTest, WritesWithHtmlSafeEscapesAndReplacesInvalidUtf8) {
  nlohmann::ordered_json v;
  v["z_first"] = "<a href=\"x\">&</a>";
  v["line"] = "a\u2028b\u2029c\n\x01";
  v["bad"] = std::string("ok\xff");
  v["n"] = 42;
  v["list"] = {true, nullptr, 1.5};
  EXPECT_EQ(ToJson(v),
            R"({"z_first":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","line":"a\u2028b\u2029c\n\u0001",)"
            R"("bad":"ok\ufffd","n":42,"list":[true,null,1.5]})");
  // Whatever went in, the output parses back.
  ASSERT_TRUE(ParseJson(ToJson(v)).has_value());
}

TEST(JsonTest, ParseErrorsAreSyntaxErrors) {
  // A number out of every numeric type's range is rejected like a syntax error, not thrown.
  for (std::string bad : {"", "{", "{\"a\":", "[1,2", "nope", "{\"a\":1}}", "1e400", "{\"n\":[-1e999]}"}) {
    auto r = ParseJson(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_THAT(r, HasKind<JsonSyntaxError>());
  }
  std::string deep(kMaxJsonDepth, '[');
  deep += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseJson(deep).has_value());
  std::string too_deep = "{\"a\":" + std::string(100000, '[');
  auto r = ParseJson(too_deep + std::string(100000, ']') + "}");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r, HasKind<JsonSyntaxError>());
}

TEST(Utf8Test, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a" + fffd + "b"},
      {"\xff\xfe", fffd + fffd},
      {"\xe2\x82", fffd},                 // a three-byte sequence cut short: one subpart
      {"\xe2\x82z", fffd + "z"},
      {"\xf0\x9f\x98", fffd},            // four-byte, cut after three
      {"\xc0\xaf", fffd + fffd},          // overlong lead, then a stray continuation
      {"\xe0\x80\xaf", fffd + fffd + fffd},  // E0 takes A0..BF next
      {"\xed\xa0\x80", fffd + fffd + fffd},  // a UTF-16 surrogate encoded
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xf5\x80", fffd + fffd},
      {"\x80", fffd},
      {"x\xc3", "x" + fffd},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::ReplaceIllFormed(c.in), c.out) << c.in;
}

TEST(JsonTest, BadTextInStringsDecodesAsReplacementCharacters) {
  struct Case {
    std::string name, in, decoded;  // decoded: the value of "s" once parsed
  } cases[] = {
      {"lone low surrogate", R"({"s":"a\udc00b"})", "a\ufffdb"},
      {"lone high surrogate", R"({"s":"a\ud800b"})", "a\ufffdb"},
      {"high surrogate at the end", R"({"s":"a\uD800"})", "a\ufffd"},
      {"high surrogate before another escape", R"({"s":"\ud800\u0041"})", "\ufffdA"},
      {"two high surrogates then a low one", R"({"s":"\ud800\ud83d\ude00"})", "\ufffd\U0001F600"},
      {"invalid byte", "{\"s\":\"caf\xe9 \xff\"}", "caf\ufffd \ufffd"},
      {"cut sequence", "{\"s\":\"\xe2\x82\"}", "\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseJson(c.in).has_value()) << "the parser alone refuses it";
    auto v = ParseJson(ReplaceInvalidJsonText(c.in));
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(v->at("s").get<std::string>(), c.decoded);
  }
  // Surrogate-looking text outside strings is the parser's to refuse; good text passes unchanged.
  EXPECT_FALSE(ParseJson(ReplaceInvalidJsonText(R"({"s":1}\udc00)")).has_value());
  for (std::string good : {R"({"s":"\u00e9 \" \\ \ud83d\ude00","t":["\u0041"]})", R"({"s":"\\udc00"})"})
    EXPECT_EQ(ReplaceInvalidJsonText(good), good);
}

}  // namespace
}  // namespace kelvra::base

#include <gtest/gtest.h>

#include "windows_utils/command_line.h"

namespace kelvra::windows_utils {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, FollowsTheWindowsArgumentRules) {
  const std::pair<std::string, Args> cases[] = {
      {"", {}},
      {R"("C:\Program Files\Kelvra\uninst.exe" /S)", {R"(C:\Program Files\Kelvra\uninst.exe)", "/S"}},
      {R"(C:\a\b.exe --x="a b")", {R"(C:\a\b.exe)", "--x=a b"}},
      {R"(a "b c" d)", {"a", "b c", "d"}},
      // The program name knows no escapes: it ends at the next quote or, unquoted, at the first blank.
      {R"(a\\\"b)", {R"(a\\\"b)"}},
      {R"("a\\" b)", {R"(a\\)", "b"}},
      {R"("C:\x"y z)", {R"(C:\x)", "y", "z"}},
      {R"("C:\unterminated path)", {R"(C:\unterminated path)"}},
      // 2n+1 backslashes before a quote: n backslashes and a literal quote.
      {R"(p a\\\"b)", {"p", R"(a\"b)"}},
      {R"(p a\"b c)", {"p", R"(a"b)", "c"}},
      // 2n backslashes before a quote: n backslashes, and the quote groups.
      {R"(p "a\\" b)", {"p", R"(a\)", "b"}},
      {R"(p a\\\\"b c" d)", {"p", R"(a\\b c)", "d"}},
      // Backslashes not before a quote are literal.
      {R"(p a\\b c\ \\)", {"p", R"(a\\b)", R"(c\)", R"(\\)"}},
      // Inside quotes "" is a literal quote and quoting ends with it.
      {R"(p a"b"" c d)", {"p", R"(ab")", "c", "d"}},
      {R"(p "a""b" c)", {"p", R"(a"b c)"}},
      {R"(p """ a)", {"p", R"(")", "a"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p """")", {"p", R"(")"}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}},
      {"p\ta\t\"b\tc\"  d  \t ", {"p", "a", "b\tc", "d"}},
      {"p   ", {"p"}},
      // Leading blanks make an empty program name.
      {"  p a", {"", "p", "a"}},
      {"\tp", {"", "p"}},
      {" ", {""}},
      {"\"\" a", {"", "a"}},
  };
  for (const auto& [line, args] : cases) {
    auto split = splitCommandLine(line);
    ASSERT_TRUE(split.has_value()) << line;
    EXPECT_EQ(*split, args) << line;
  }
}

TEST(SplitCommandLineTest, RefusesNul) {
  for (std::string bad : {std::string("\0", 1), std::string("a.exe /S\0x", 10), std::string("\"a\0\"", 4)}) {
    auto split = splitCommandLine(bad);
    ASSERT_FALSE(split.has_value());
    EXPECT_NE(split.error().message().find("NUL"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvra::windows_utils

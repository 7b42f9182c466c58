// Our command-line splitter against the system's CommandLineToArgvW, case by case.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/utf16.h"
#include "windows_utils/command_line.h"

namespace kelvra::windows_utils {
namespace {

using Args = std::vector<std::string>;

Args SystemSplit(const std::string& line) {
  int count = 0;
  const std::wstring wide = platform::ToWide(line);
  wchar_t** argv = CommandLineToArgvW(wide.c_str(), &count);
  if (argv == nullptr) {
    ADD_FAILURE() << "CommandLineToArgvW failed for [" << line << "]: " << GetLastError();
    return {};
  }
  Args args;
  for (int i = 0; i < count; ++i) {
    auto arg = platform::FromWide(argv[i]);
    EXPECT_TRUE(arg.has_value()) << line;
    args.push_back(arg ? *arg : "");
  }
  LocalFree(argv);
  return args;
}

TEST(CommandLineSystemTest, SplitsLikeCommandLineToArgvW) {
  // An empty line is left out: the system then answers with the running program's own path.
  const char* const lines[] = {
      R"("C:\Program Files\Kelvra\uninst.exe" /S)",
      R"(C:\a\b.exe --x="a b")",
      R"(a "b c" d)",
      // The program name: quotes only group, backslashes are plain.
      R"(a\\\"b)",
      R"("a\\" b)",
      R"("C:\x"y z)",
      R"("C:\unterminated path)",
      R"("" a)",
      "  p a",
      "\tp",
      " ",
      // Backslashes before a quote: 2n give n and a quote, 2n+1 give n and a literal quote.
      R"(p a\\\"b)",
      R"(p a\"b c)",
      R"(p "a\\" b)",
      R"(p a\\\\"b c" d)",
      R"(p a\\\\\"b c)",
      R"(p \"a\")",
      R"(p "\"")",
      // Backslashes elsewhere are literal.
      R"(p a\\b c\ \\)",
      R"(p C:\dir\ "C:\dir\\")",
      // Doubled quotes.
      R"(p a"b"" c d)",
      R"(p "a""b" c)",
      R"(p "" x)",
      R"(p """")",
      R"(p """""")",
      R"(p """ a)",
      R"(p a""b)",
      // Unterminated quoting, blanks of all kinds, empty arguments.
      R"(p "unterminated arg)",
      "p\ta\t\"b\tc\"  d  \t ",
      "p   ",
      "p \"\" \"\" \"\"",
      "p \"\"\t\"\"",
      // Not ASCII.
      "p \"Kelvra R\xC3\xA4knare\" \xE2\x82\xAC \xF0\x9F\x98\x80",
  };
  for (const char* line : lines) {
    auto ours = splitCommandLine(line);
    ASSERT_TRUE(ours.has_value()) << line;
    EXPECT_EQ(*ours, SystemSplit(line)) << "[" << line << "]";
  }
}

}  // namespace
}  // namespace kelvra::windows_utils

// Windows command lines built so that the C runtime's parser (and CommandLineToArgvW) gives a program
// exactly the arguments it was started with: blanks, quotes and backslashes included. Host-independent,
// for any character type: the Windows process launcher builds wide lines, tools and tests narrow ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra::platform {

// One argument, quoted when it is empty or holds a blank, tab, line break or quote; backslashes
// doubled only where they precede a quote.
template <class Char>
std::basic_string<Char> QuoteCommandLineArgument(std::basic_string_view<Char> arg) {
  constexpr Char kSpecial[] = {' ', '\t', '\n', '\v', '"', 0};
  if (!arg.empty() && arg.find_first_of(kSpecial) == std::basic_string_view<Char>::npos)
    return std::basic_string<Char>(arg);
  std::basic_string<Char> out(1, Char('"'));
  std::size_t backslashes = 0;
  for (Char c : arg) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are escapes, and the quote itself needs one more.
    out.append(c == Char('"') ? 2 * backslashes + 1 : backslashes, Char('\\'));
    backslashes = 0;
    out += c;
  }
  // Before the closing quote backslashes are doubled, so the quote stays a delimiter.
  out.append(2 * backslashes, Char('\\'));
  out += Char('"');
  return out;
}

// The program name (quoted when it is empty or holds a blank, never escaped: the first word is parsed
// without escapes, so it cannot hold a quote) and each argument quoted, separated by single blanks.
template <class Char>
std::basic_string<Char> BuildCommandLine(std::basic_string_view<Char> program,
                                         const std::vector<std::basic_string<Char>>& args) {
  constexpr Char kBlanks[] = {' ', '\t', 0};
  std::basic_string<Char> line;
  const bool quoted = program.empty() || program.find_first_of(kBlanks) != std::basic_string_view<Char>::npos;
  if (quoted) line += Char('"');
  line += program;
  if (quoted) line += Char('"');
  for (const auto& arg : args) {
    line += Char(' ');
    line += QuoteCommandLineArgument(std::basic_string_view<Char>(arg));
  }
  return line;
}

}  // namespace kelvra::platform

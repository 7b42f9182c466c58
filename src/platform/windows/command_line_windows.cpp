#include "platform/windows/command_line.h"

namespace kelvra::platform::windows {

std::wstring QuoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are escapes, and the quote itself needs one more.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote backslashes are doubled, so the quote stays a delimiter.
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

std::wstring BuildCommandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line;
  if (program.empty() || program.find_first_of(L" \t") != std::wstring_view::npos) {
    line = L"\"";
    line += program;
    line += L"\"";
  } else {
    line = program;
  }
  for (const std::wstring& arg : args) {
    line += L' ';
    line += QuoteArgument(arg);
  }
  return line;
}

}  // namespace kelvra::platform::windows

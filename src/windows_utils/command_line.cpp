#include "windows_utils/command_line.h"

namespace kelvra::windows_utils {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program name starting at s[i]; i ends past it. A path cannot hold a double quote, so quotes only
// group and backslashes are plain path separators.
std::string ReadProgramName(std::string_view s, std::size_t& i) {
  std::string name;
  if (s[i] == '"') {
    std::size_t close = s.find('"', i + 1);
    std::size_t end = close == std::string_view::npos ? s.size() : close;
    name = s.substr(i + 1, end - i - 1);
    i = close == std::string_view::npos ? s.size() : close + 1;
  } else {
    while (i < s.size() && !IsBlank(s[i])) name += s[i++];
  }
  return name;
}

// One argument after the program name, starting at a non-blank s[i]; i ends past it.
std::string ReadArgument(std::string_view s, std::size_t& i) {
  std::string arg;
  bool quoted = false;
  while (i < s.size() && (quoted || !IsBlank(s[i]))) {
    if (s[i] == '\\') {
      std::size_t run = 0;
      while (i < s.size() && s[i] == '\\') ++run, ++i;
      bool beforeQuote = i < s.size() && s[i] == '"';
      arg.append(beforeQuote ? run / 2 : run, '\\');
      if (beforeQuote && run % 2 == 1) arg += s[i++];  // escaped quote; an unescaped one is read next
    } else if (s[i] == '"') {
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        // A doubled quote inside quotes is a literal quote, and quoting ends with it.
        arg += '"';
        i += 2;
        quoted = false;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      arg += s[i++];
    }
  }
  return arg;
}

}  // namespace

base::Result<std::vector<std::string>> splitCommandLine(std::string_view commandLine) {
  if (commandLine.find('\0') != std::string_view::npos)
    return base::Fail(base::New("a command line cannot hold a NUL character"));
  std::vector<std::string> args;
  if (commandLine.empty()) return args;
  std::size_t i = 0;
  args.push_back(ReadProgramName(commandLine, i));
  for (;;) {
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    if (i == commandLine.size()) break;
    args.push_back(ReadArgument(commandLine, i));
  }
  return args;
}

}  // namespace kelvra::windows_utils

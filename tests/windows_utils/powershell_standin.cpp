// "powershell.exe" for the tests of the PowerShell runner and of the installed-app discovery, on both
// hosts. It takes the runner's command line, decodes the encoded command (the last argument) and runs
// it as a small line language instead of PowerShell, so each test says in its script what the child
// prints, how it ends and how long it keeps quiet:
//
//   print <text>          the text as written, then a line feed
//   write <text>          the text with \n, \r and \\ read as escapes (any other backslash stays as
//                         written, so Windows paths need none), nothing added
//   fill <count> <c>      the character c, count times
//   count <from> <to>     "line <n>" and a line feed for each n from `from` to `to`
//   stderr <command>      print, write, fill or count on standard error
//   cat <file>            the file's bytes
//   append <file> <text>  appends the text and a line feed to the file
//   follow <file>         "line <text>" for each line appended to the file, until a line "end"
//   hang                  waits to be killed
//   exit <code>           ends with that exit code; the end of the script is exit 0
//
// File names are UTF-8 and end at the first space. The arguments, one a line, go to the file named by
// KELVRA_PS_STANDIN_ARGS when that is set. When KELVRA_PS_STANDIN_SCRIPT names a file, its script runs
// instead of the decoded one: the discovery's listing script is fixed, so its answer is set there.
// No arguments, an undecodable command or an unknown command: a message on standard error, exit 99.
// Output is written byte for byte (no line-end translation) and flushed after every command.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "windows_utils/powershell_script.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStandInError = 99;

// A child that waits (hang, follow) gives up after this long, so one left behind by a failed test
// ends by itself.
constexpr auto kLongestWait = 60s;

struct Failure {
  std::string message;
};

std::filesystem::path Utf8Path(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::optional<std::string> ReadWhole(std::string_view name) {
  std::ifstream in(Utf8Path(name), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Emit(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

long Number(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw Failure{"not a number: " + std::string(text)};
  return value;
}

// The command's first word and the rest after one space.
std::pair<std::string_view, std::string_view> Split(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\', out += text[i]; break;
    }
  }
  return out;
}

// print, write, fill and count: the bytes they produce, or nothing for another command.
std::optional<std::string> Text(std::string_view command, std::string_view rest) {
  if (command == "print") return std::string(rest) + "\n";
  if (command == "write") return Unescape(rest);
  if (command == "fill") {
    const auto [count, c] = Split(rest);
    if (c.size() != 1) throw Failure{"fill needs one character"};
    return std::string(static_cast<std::size_t>(Number(count)), c[0]);
  }
  if (command == "count") {
    const auto [from, to] = Split(rest);
    std::string out;
    for (long n = Number(from); n <= Number(to); ++n) out += "line " + std::to_string(n) + "\n";
    return out;
  }
  return std::nullopt;
}

void Follow(std::string_view name) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  std::size_t done = 0;  // bytes of the file already answered
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadWhole(name).value_or("");
    for (std::size_t lf; (lf = text.find('\n', done)) != std::string::npos; done = lf + 1) {
      const std::string_view line = std::string_view(text).substr(done, lf - done);
      if (line == "end") return;
      Emit(stdout, "line " + std::string(line) + "\n");
    }
    std::this_thread::sleep_for(2ms);
  }
}

// Runs the script; returns its exit code.
int Run(std::string_view script) {
  std::istringstream lines{std::string(script)};
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty()) continue;
    auto [command, rest] = Split(line);
    std::FILE* stream = stdout;
    if (command == "stderr") {
      stream = stderr;
      std::tie(command, rest) = Split(rest);
    }
    if (auto text = Text(command, rest)) {
      Emit(stream, *text);
    } else if (stream == stderr) {
      throw Failure{"not a text command: " + line};
    } else if (command == "cat") {
      auto bytes = ReadWhole(rest);
      if (!bytes) throw Failure{"cannot read " + std::string(rest)};
      Emit(stdout, *bytes);
    } else if (command == "append") {
      const auto [name, text] = Split(rest);
      std::ofstream out(Utf8Path(name), std::ios::binary | std::ios::app);
      if (!(out << text << '\n')) throw Failure{"cannot append to " + std::string(name)};
    } else if (command == "follow") {
      Follow(rest);
    } else if (command == "hang") {
      std::this_thread::sleep_for(kLongestWait);
    } else if (command == "exit") {
      return static_cast<int>(Number(rest));
    } else {
      throw Failure{"unknown command: " + line};
    }
  }
  return 0;
}

int Main(const std::vector<std::string>& args) {
  if (const char* record = std::getenv("KELVRA_PS_STANDIN_ARGS")) {
    std::ofstream out(Utf8Path(record), std::ios::binary);
    for (const std::string& arg : args) out << arg << '\n';
  }
  if (args.empty()) throw Failure{"no arguments"};
  if (const char* file = std::getenv("KELVRA_PS_STANDIN_SCRIPT")) {
    auto script = ReadWhole(file);
    if (!script) throw Failure{"cannot read " + std::string(file)};
    return Run(*script);
  }
  auto script = kelvra::windows_utils::decodePSEncodedCommand(args.back());
  if (!script) throw Failure{"undecodable command: " + script.error().message()};
  return Run(*script);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  try {
    return Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Failure& f) {
    Emit(stderr, "powershell stand-in: " + f.message + "\n");
    return kStandInError;
  }
}

/*
 * Sorts a decoded PowerShell command into one of three scripts using case-insensitive regexes.
 * RecognizeScript first tries the exact listing pipeline as a whole-text match, then any mention
 * of Add-AppxPackage, then a leading Start-Process, so text holding both commands is read as an
 * add. Each reader finds its command, hands the text after it to ParsePowerShellLiteral, and
 * checks what follows the literal.
 */
#include "script_recognition.h"

#include <regex>

#include "windows_utils/powershell_script.h"

namespace kelvra::powershell_emulator {
namespace {

constexpr auto kIcase = std::regex::ECMAScript | std::regex::icase;

// Semicolons count as blank, so "Start-Process 'x';" is still accepted.
bool IsBlank(std::string_view rest) { return rest.find_first_not_of(" \t\r\n;") == std::string_view::npos; }

std::string_view TrimLeft(std::string_view s) {
  auto start = s.find_first_not_of(" \t\r\n");
  return start == std::string_view::npos ? std::string_view{} : s.substr(start);
}

bool IsListing(std::string_view script) {
  static const std::regex listing(
      R"(^\s*Get-AppxPackage\s*\|\s*Select-Object\s+Name\s*,\s*Version\s*,\s*InstallLocation\s*\|\s*)"
      R"(ConvertTo-Json\s+-Compress[\s;]*$)",
      kIcase);
  // regex_match must cover the whole text, so any extra command makes the listing check fail and
  // the later checks run.
  return std::regex_match(script.begin(), script.end(), listing);
}

// The literal that follows ".AddParameter('Path'," in a pipeline that adds Add-AppxPackage.
base::Result<Script> ReadAddPackage(std::string_view script) {
  static const std::regex command(R"(\.AddCommand\(\s*'Add-AppxPackage'\s*\))", kIcase);
  static const std::regex parameter(R"(\.AddParameter\(\s*'Path'\s*,\s*)", kIcase);
  std::match_results<std::string_view::const_iterator> m;
  // The second search starts where the AddCommand match ended, so a Path parameter that appears
  // before it is not found; m is overwritten with the parameter match.
  if (!std::regex_search(script.begin(), script.end(), m, command) ||
      !std::regex_search(m[0].second, script.end(), m, parameter))
    return base::Fail(base::New("Add-AppxPackage without a Path parameter"));
  // m now holds the parameter match, so rest begins right after the comma, at the literal.
  std::string_view rest = script.substr(static_cast<std::size_t>(m[0].second - script.begin()));
  auto literal = windows_utils::ParsePowerShellLiteral(rest);
  if (!literal) return base::Fail(base::Wrap("the Path of Add-AppxPackage is not a single-quoted literal", literal.error()));
  // Only the closing parenthesis is required after the literal; nothing past it is examined.
  if (!TrimLeft(rest.substr(literal->length)).starts_with(")"))
    return base::Fail(base::New("the Path of Add-AppxPackage is not one single-quoted literal"));
  return AddPackageScript{std::move(literal->value)};
}

base::Result<Script> ReadStartProcess(std::string_view script) {
  static const std::regex command(R"(^\s*Start-Process\s+)", kIcase);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(script.begin(), script.end(), m, command))
    return base::Fail(base::New("not a Start-Process command"));
  std::string_view rest = script.substr(static_cast<std::size_t>(m[0].second - script.begin()));
  auto literal = windows_utils::ParsePowerShellLiteral(rest);
  if (!literal) return base::Fail(base::Wrap("the target of Start-Process is not a single-quoted literal", literal.error()));
  if (!IsBlank(rest.substr(literal->length)))
    return base::Fail(base::New("Start-Process with more than one single-quoted target"));
  return StartProcessScript{std::move(literal->value)};
}

}  // namespace

base::Result<Script> RecognizeScript(std::string_view script) {
  if (IsListing(script)) return ListingScript{};
  // Unanchored, so the name anywhere in the text, even inside a string, routes to ReadAddPackage.
  static const std::regex add_package(R"(Add-AppxPackage)", kIcase);
  if (std::regex_search(script.begin(), script.end(), add_package)) return ReadAddPackage(script);
  static const std::regex start_process(R"(^\s*Start-Process\b)", kIcase);
  if (std::regex_search(script.begin(), script.end(), start_process)) return ReadStartProcess(script);
  return base::Fail(base::New("the emulator does not understand this script"));
}

}  // namespace kelvra::powershell_emulator

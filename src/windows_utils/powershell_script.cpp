#include "windows_utils/powershell_script.h"

#include "base/base64.h"
#include "base/utf8.h"

namespace kelvra::windows_utils {

namespace {

bool IsPowerShellSingleQuote(char32_t cp) {
  return cp == U'\'' || (cp >= 0x2018 && cp <= 0x201B);
}

}  // namespace

base::Result<std::string> PowerShellLiteral(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t cp = base::utf8::Decode(text, i, len);
    if (cp == 0) return base::Fail(base::New("a PowerShell literal cannot hold a NUL character"));
    if (cp == base::utf8::kInvalid)
      return base::Fail(base::New("a PowerShell literal cannot hold invalid UTF-8 (byte " + std::to_string(i) + ")"));
    std::string_view ch = text.substr(i, len);
    out += ch;
    if (IsPowerShellSingleQuote(cp)) out += ch;
    i += len;
  }
  out += '\'';
  return out;
}

base::Result<ParsedPowerShellLiteral> ParsePowerShellLiteral(std::string_view script) {
  std::size_t len = 0;
  if (script.empty() || !IsPowerShellSingleQuote(base::utf8::Decode(script, 0, len)))
    return base::Fail(base::New("no single-quoted literal here"));
  ParsedPowerShellLiteral out;
  for (std::size_t i = len; i < script.size();) {
    char32_t cp = base::utf8::Decode(script, i, len);
    if (cp == base::utf8::kInvalid)
      return base::Fail(base::New("invalid UTF-8 in a single-quoted literal (byte " + std::to_string(i) + ")"));
    std::string_view ch = script.substr(i, len);
    i += len;
    if (!IsPowerShellSingleQuote(cp)) {
      out.value += ch;
      continue;
    }
    // A quote followed by another quote character stands for that second one; alone, it ends the literal.
    std::size_t next_len = 0;
    if (i < script.size() && IsPowerShellSingleQuote(base::utf8::Decode(script, i, next_len))) {
      out.value += script.substr(i, next_len);
      i += next_len;
      continue;
    }
    out.length = i;
    return out;
  }
  return base::Fail(base::New("single-quoted literal without its closing quote"));
}

std::string newEncodedPSScript(std::string_view script) {
  std::u16string units = base::utf8::ToUtf16(script);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return base::EncodeBase64(bytes);
}

base::Result<std::string> decodePSEncodedCommand(std::string_view base64) {
  auto bytes = base::DecodeBase64Strict(base64);
  if (!bytes) return base::Fail(base::New("encoded command is not standard Base64"));
  if (bytes->size() % 2 != 0)
    return base::Fail(base::New("encoded command has an odd number of bytes (" + std::to_string(bytes->size()) +
                                "), not UTF-16"));
  std::u16string units;
  units.reserve(bytes->size() / 2);
  for (std::size_t i = 0; i < bytes->size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]) |
                                   (static_cast<unsigned char>((*bytes)[i + 1]) << 8));
  auto text = base::utf8::FromUtf16(units);
  if (!text) return base::Fail(base::Wrap("encoded command", text.error()));
  return text;
}

}  // namespace kelvra::windows_utils

#include "appx_package.h"

#include <cstdint>
#include <cctype>
#include <regex>

#include "appx_document.h"
#include "base/utf8.h"
#include "platform/crypto.h"

namespace kelvra::powershell_emulator {
namespace {

const std::regex kNameForm(R"([A-Za-z0-9.\-]{3,50})");
const std::regex kVersionForm(R"((\d{1,5})\.(\d{1,5})\.(\d{1,5})\.(\d{1,5}))");
const std::regex kFullNameForm(R"(([A-Za-z0-9.\-]{3,50})_\d{1,5}\.\d{1,5}\.\d{1,5}\.\d{1,5}_[a-z0-9]+__[0-9a-z]{13})");

bool IsVersion(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, kVersionForm)) return false;
  for (std::size_t i = 1; i <= 4; ++i)
    if (std::stoul(m[i].str()) > 65535) return false;
  return true;
}

base::Error NotAPackage(std::string_view why) { return base::New("not a package: " + std::string(why)); }

}  // namespace

std::string AppxIdentity::FullName() const {
  return name + "_" + version + "_" + architecture + "__" + PublisherId(publisher);
}

base::Result<AppxIdentity> ParseAppxPackage(std::string_view document) {
  auto read = ReadAppxDocument(document);
  if (!read) return base::Fail(NotAPackage(read.error().message()));

  AppxIdentity id;
  id.name = std::move(read->name);
  id.version = std::move(read->version);
  id.publisher = std::move(read->publisher);
  id.architecture = read->architecture.value_or("neutral");
  id.display_name = std::move(read->display_name);
  for (char& c : id.architecture) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  if (!std::regex_match(id.name, kNameForm))
    return base::Fail(NotAPackage("Identity Name must be 3 to 50 of A-Z, a-z, 0-9, \".\" and \"-\""));
  if (!IsVersion(id.version)) return base::Fail(NotAPackage("Identity Version must be four numbers of 0 to 65535"));
  if (id.publisher.empty()) return base::Fail(NotAPackage("Identity Publisher is empty"));
  if (id.architecture != "x86" && id.architecture != "x64" && id.architecture != "arm" &&
      id.architecture != "arm64" && id.architecture != "neutral")
    return base::Fail(NotAPackage("unknown ProcessorArchitecture"));
  if (id.display_name.empty() || !base::utf8::IsValid(id.display_name))
    return base::Fail(NotAPackage("Properties DisplayName is missing"));
  return id;
}

std::string PublisherId(std::string_view publisher) {
  // The first 64 bits of the hash of the UTF-16LE publisher, then a zero bit: 65 bits, 13 digits.
  std::u16string units = base::utf8::ToUtf16(publisher);
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  auto digest = platform::Sha512::Of(bytes);
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | digest[static_cast<std::size_t>(i)];
  auto bit = [bits](int j) -> unsigned { return j < 64 ? static_cast<unsigned>((bits >> (63 - j)) & 1) : 0u; };
  static constexpr char kDigits[] = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string id;
  for (int group = 0; group < 13; ++group) {
    unsigned v = 0;
    for (int b = 0; b < 5; ++b) v = (v << 1) | bit(group * 5 + b);
    id += kDigits[v];
  }
  return id;
}

std::string PackageNameOfFullName(std::string_view full_name) {
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(full_name.begin(), full_name.end(), m, kFullNameForm)) return {};
  return m[1].str();
}

}  // namespace kelvra::powershell_emulator

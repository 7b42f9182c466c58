#include "i18n/subtag_registry.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "i18n/embedded_files.h"

namespace kelvra::i18n {
namespace {

constexpr std::array<std::string_view, 7> kTypeNames = {
    "language", "extlang", "script", "region", "variant", "grandfathered", "redundant"};

std::vector<std::string_view> Split(std::string_view line, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto end = line.find(sep, start);
    out.push_back(line.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool IsLowerValue(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

base::Result<SubtagRegistry> SubtagRegistry::Parse(std::string_view tsv) {
  SubtagRegistry registry;
  std::size_t line_no = 0;
  for (std::string_view line : Split(tsv, '\n')) {
    ++line_no;
    if (line.empty() && line_no > 1) continue;  // the text's final newline
    if (line.starts_with('#')) continue;
    auto bad = [&](std::string_view why) {
      return base::Fail(base::New(fmt::format("language subtag registry line {}: {}", line_no, why)));
    };
    auto fields = Split(line, '\t');
    if (fields[0] == "file-date") {
      if (fields.size() != 2) return bad("file-date needs one value");
      registry.file_date_ = fields[1];
      continue;
    }
    std::size_t type = 0;
    while (type < kTypeNames.size() && kTypeNames[type] != fields[0]) ++type;
    if (type == kTypeNames.size()) return bad(fmt::format("unknown type \"{}\"", fields[0]));
    if (fields.size() < 2 || fields.size() > 4) return bad("expected 2 to 4 fields");
    bool is_extlang = type == static_cast<std::size_t>(Type::kExtlang);
    if (fields.size() == 4 && !is_extlang) return bad("only an extlang has a prefix");
    if (is_extlang && fields.size() != 4) return bad("an extlang needs its preferred value and prefix");
    for (std::size_t i = 1; i < fields.size(); ++i)
      if (!(i == 2 && fields[i].empty()) && !IsLowerValue(fields[i])) return bad("malformed value");
    Record record;
    if (fields.size() > 2) record.preferred = fields[2];
    if (fields.size() > 3) record.prefix = fields[3];
    if (!registry.tables_[type].emplace(std::string(fields[1]), std::move(record)).second)
      return bad(fmt::format("\"{}\" registered twice", fields[1]));
  }
  if (registry.file_date_.empty()) return base::Fail(base::New("language subtag registry: no file-date"));
  return registry;
}

const SubtagRegistry& SubtagRegistry::BuiltIn() {
  static const SubtagRegistry registry = [] {
    auto files = EmbeddedLangtagFiles();
    base::Result<SubtagRegistry> parsed = base::Fail(base::New("language subtag registry: not embedded"));
    if (!files.empty()) parsed = Parse(files.front().Bytes());
    if (!parsed) {
      base::log::Error("{}", parsed.error().message());
      return SubtagRegistry();
    }
    return std::move(*parsed);
  }();
  return registry;
}

const SubtagRegistry::Record* SubtagRegistry::Find(Type type, std::string_view value) const {
  const Table& table = tables_[static_cast<std::size_t>(type)];
  auto it = table.find(std::string(value));
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace kelvra::i18n

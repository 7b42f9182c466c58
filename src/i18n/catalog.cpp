/*
 * Builds the message catalogues from embedded JSON files: loadCatalogs collects top-level folder
 * names, finds each folder's messages file and hands its bytes to parseCatalog, which keeps one
 * text per member through MemberText; catalogs() caches the result in a static built on first
 * call.
 */
#include "i18n/catalog.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/strings.h"

namespace kelvra::i18n {
namespace {

constexpr std::string_view kCatalogFile = "messages.json";

// The text a member's value gives, or none when the member is skipped.
std::optional<std::string> MemberText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  // Numbers, booleans and arrays are skipped, not turned into text.
  if (!value.is_object()) return std::nullopt;
  // Every member whose name matches counts; a later one overrides an earlier one.
  std::string text;
  for (const auto& [name, member] : value.items()) {
    if (!base::EqualFoldAscii(name, "defaultMessage")) continue;
    if (member.is_string()) {
      text = member.get<std::string>();
    } else if (!member.is_null()) {
      return std::nullopt;  // a "defaultMessage" that is not a text makes the whole member unusable
    }
  }
  // An object with no matching member, or only null ones, gives an empty text.
  return text;
}

}  // namespace

std::optional<Catalog> parseCatalog(std::string_view bytes) {
  auto document = base::ParseOrderedJson(bytes);
  if (!document || !document->is_object()) return std::nullopt;
  Catalog catalog;
  for (const auto& [key, value] : document->items()) {
    if (auto text = MemberText(value)) catalog[key] = std::move(*text);
  }
  return catalog;
}

Catalogs loadCatalogs(std::span<const EmbeddedFile> folder) {
  std::set<std::string_view> folders;
  for (const EmbeddedFile& file : folder) {
    std::string_view name = file.Name();
    // A file with no slash, or a slash at position 0, adds no folder; the set drops repeats and
    // keeps names sorted.
    if (auto slash = name.find('/'); slash != std::string_view::npos && slash > 0)
      folders.insert(name.substr(0, slash));
  }
  Catalogs out;
  for (std::string_view sub : folders) {
    auto file = std::ranges::find_if(folder, [&](const EmbeddedFile& f) {
      std::string_view name = f.Name();
      // The length check makes the match exact: for folder "fr_FR" the name must be 5 + 1 + 13 =
      // 19 characters, so a deeper path such as "fr_FR/x/messages.json" does not count.
      return name.size() == sub.size() + 1 + kCatalogFile.size() && name.starts_with(sub) &&
             name[sub.size()] == '/' && name.ends_with(kCatalogFile);
    });
    if (file == folder.end()) continue;
    if (auto catalog = parseCatalog(file->Bytes())) out.emplace(std::string(sub), std::move(*catalog));
  }
  return out;
}

Catalogs loadCatalogs() { return loadCatalogs(EmbeddedCatalogFiles()); }

const Catalogs& catalogs() {
  static const Catalogs table = loadCatalogs();
  return table;
}

}  // namespace kelvra::i18n

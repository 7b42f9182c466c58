// A message catalogue ("messages.json"): parseCatalog on any bytes, then every message it gives
// rendered with parameters of each kind. A text without a "{" renders as it is.
#include <nlohmann/json.hpp>

#include "check.h"
#include "i18n/catalog.h"
#include "i18n/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto catalog = kelvra::i18n::parseCatalog(kelvra::fuzz::AsText(data, size));
  if (!catalog) return 0;
  static const nlohmann::json params = {
      {"name", "Kelvra"}, {"count", 3}, {"size", 1.5e-7}, {"big", 18446744073709551615u}, {"on", true},
      {"none", nullptr},  {"list", {1, "two", 3.5}},       {"map", {{"b", 1}, {"a", "x"}}}, {"self", "{name}"},
      {"", "empty"}};
  kelvra::i18n::Catalogs table;
  table.emplace("default", *catalog);
  table.emplace("fr_FR", std::move(*catalog));
  for (const auto& [key, text] : table.at("default")) {
    FUZZ_CHECK(kelvra::i18n::Message(table, "en-US", key) == text);
    const std::string rendered = kelvra::i18n::Message(table, "fr-FR", key, params);
    if (text.find('{') == std::string::npos) FUZZ_CHECK(rendered == text);
  }
  return 0;
}

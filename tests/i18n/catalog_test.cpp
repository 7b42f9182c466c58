#include "i18n/catalog.h"

#include <regex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::i18n {
namespace {

constexpr std::string_view kCatalogNames[] = {
    "ar_SA", "da_DK", "de_DE", "default", "en_GB", "es_ES", "es_LA", "fi_FI", "fr_FR", "he_IL", "id_ID", "it_IT",
    "ja_JP", "ko_KR", "nb_NO", "nl_NL", "pseudo", "pt_BR", "sv_SE", "th_TH", "vi_VN", "zh_CN", "zh_TW"};

struct ParseCase {
  std::string name;
  std::string bytes;
  std::optional<Catalog> want;
};

TEST(ParseCatalog, MembersByKind) {
  const std::vector<ParseCase> cases = {
      {"text", R"({"a": "Install", "b": "Ouvrir"})", Catalog{{"a", "Install"}, {"b", "Ouvrir"}}},
      {"null is an empty text", R"({"a": null})", Catalog{{"a", ""}}},
      {"object gives defaultMessage", R"({"a": {"defaultMessage": "Open", "description": "note"}})",
       Catalog{{"a", "Open"}}},
      {"defaultMessage matched ignoring case", R"({"a": {"DEFAULTmessage": "Open"}})", Catalog{{"a", "Open"}}},
      {"object without defaultMessage is empty", R"({"a": {"description": "note"}, "b": {}})",
       Catalog{{"a", ""}, {"b", ""}}},
      {"null defaultMessage is empty", R"({"a": {"defaultMessage": null}})", Catalog{{"a", ""}}},
      {"other kinds skipped", R"({"n": 1, "f": 1.5, "t": true, "l": ["x"], "d": {"defaultMessage": 3}, "ok": "x"})",
       Catalog{{"ok", "x"}}},
      {"later duplicate wins", R"({"a": "one", "a": "two"})", Catalog{{"a", "two"}}},
      {"non-ASCII kept", "{\"a\": \"Couldn\u2019t load\u2026\"}", Catalog{{"a", "Couldn\u2019t load\u2026"}}},
      {"empty object", "{}", Catalog{}},
      {"array", R"(["a"])", std::nullopt},
      {"text document", R"("a")", std::nullopt},
      {"null document", "null", std::nullopt},
      {"cut off", R"({"a": "x")", std::nullopt},
      {"trailing garbage", R"({"a": "x"} {})", std::nullopt},
      {"empty file", "", std::nullopt},
      {"binary", std::string("\x00\xff\xfe", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCatalog(c.bytes), c.want) << c.name;
}

std::string BytesOf(std::string_view name) {
  for (const EmbeddedFile& f : EmbeddedCatalogFiles())
    if (f.Name() == name) return std::string(f.Bytes());
  ADD_FAILURE() << name << " is not embedded";
  return {};
}

TEST(LoadCatalogs, EmbeddedFolderHasAll23) {
  std::vector<std::string_view> names;
  for (const auto& [name, catalog] : catalogs()) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string_view>(std::begin(kCatalogNames), std::end(kCatalogNames)));
}

std::set<std::string> Placeholders(const std::string& text) {
  static const std::regex placeholder(R"(\{[^{}]*\})");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(LoadCatalogs, EveryCatalogueHasTheDefaultKeysAndPlaceholders) {
  const Catalog& english = catalogs().at("default");
  ASSERT_EQ(english.size(), 44u);
  EXPECT_EQ(english.at("desktopWindowsInstaller.window.title"), "Install Kelvra Apps");
  for (const auto& [name, catalog] : catalogs()) {
    std::vector<std::string> keys, want;
    for (const auto& [k, v] : catalog) keys.push_back(k);
    for (const auto& [k, v] : english) want.push_back(k);
    EXPECT_EQ(keys, want) << name;
    for (const auto& [key, text] : catalog) {
      EXPECT_FALSE(text.empty()) << name << " " << key;
      EXPECT_EQ(Placeholders(text), Placeholders(english.at(key))) << name << " " << key;
    }
  }
}

TEST(LoadCatalogs, DamagedFileLeavesOnlyThatCatalogueOut) {
  // Real catalogue bytes, one of them cut short, plus a folder without a catalogue and a stray file.
  std::string german = BytesOf("de_DE/messages.json");
  std::string english = BytesOf("default/messages.json");
  std::string french = BytesOf("fr_FR/messages.json");
  std::string damaged = french.substr(0, french.size() / 2);
  auto file = [](const char* name, const std::string& bytes) {
    return EmbeddedFile{name, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  };
  const std::string notes = "translator notes";
  const std::vector<EmbeddedFile> folder = {
      file("de_DE/messages.json", german), file("default/messages.json", english),
      file("fr_FR/messages.json", damaged), file("it_IT/README.txt", notes),
      file("messages.json", english), file("zz_ZZ/messages.json/x", notes)};

  Catalogs loaded = loadCatalogs(folder);
  std::vector<std::string> names;
  for (const auto& [name, catalog] : loaded) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"de_DE", "default"}));
  EXPECT_EQ(loaded.at("de_DE"), catalogs().at("de_DE"));
}

TEST(LoadCatalogs, EmptyFolderGivesEmptyTable) { EXPECT_TRUE(loadCatalogs({}).empty()); }

}  // namespace
}  // namespace kelvra::i18n

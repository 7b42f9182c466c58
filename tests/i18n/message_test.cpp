#include "i18n/message.h"

#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "i18n/locale.h"

namespace kelvra::i18n {
namespace {

using nlohmann::json;

constexpr std::string_view kWaiting = "desktopWindowsInstaller.status.waitingForExit";
constexpr std::string_view kProgress = "desktopWindowsInstaller.status.downloadProgress";

struct MessageCase {
  std::string name;
  std::string locale;
  std::string key;
  json params;
  std::string want;
};

TEST(Message, Substitution) {
  const std::vector<MessageCase> cases = {
      {"integer", "en-US", std::string(kWaiting), {{"pid", 4242}}, "Waiting for PID 4242 to exit"},
      {"unsigned and negative", "en-US", std::string(kWaiting), {{"pid", -7}}, "Waiting for PID -7 to exit"},
      {"text as is", "en-US", "desktopWindowsInstaller.status.openedUri", {{"uri", "kelvra://open?a=1&b={x}"}},
       "Opened kelvra://open?a=1&b={x}"},
      {"boolean", "en-US", std::string(kWaiting), {{"pid", true}}, "Waiting for PID true to exit"},
      {"absent value", "en-US", std::string(kWaiting), {{"pid", nullptr}}, "Waiting for PID <nil> to exit"},
      {"no parameters", "en-US", std::string(kWaiting), nullptr, "Waiting for PID {pid} to exit"},
      {"other parameter only", "en-US", std::string(kWaiting), {{"seconds", 5}}, "Waiting for PID {pid} to exit"},
      {"number forms left alone", "en-US", std::string(kProgress), {{"downloaded", 3}, {"total", 10}},
       "Downloaded {downloaded, number}/{total, number}MB"},
      {"unknown key is the key", "fr-FR", "desktopWindowsInstaller.nope", {{"pid", 1}}, "desktopWindowsInstaller.nope"},
      {"lower-case en-us reads default", "en-us", std::string(kWaiting), {{"pid", 1}}, "Waiting for PID 1 to exit"},
      {"translated", "fr-FR", "desktopWindowsInstaller.action.open", nullptr, "Ouvrir"},
      {"every occurrence", "en-US", std::string(kWaiting), {{"pid", "{pid}{pid}"}},
       "Waiting for PID {pid}{pid} to exit"},
  };
  for (const auto& c : cases) EXPECT_EQ(Message(c.locale, c.key, c.params), c.want) << c.name;
}

TEST(Message, ValueHoldingAnotherPlaceholderIsNotSubstitutedAgain) {
  Catalogs table = {{"default", {{"k", "{a} and {b}"}}}};
  // Whatever order the parameters are visited in, replaced values are never scanned again.
  EXPECT_EQ(Message(table, "en-US", "k", {{"a", "{b}"}, {"b", "{a}"}}), "{b} and {a}");
  EXPECT_EQ(Message(table, "en-US", "k", {{"b", "{a}"}, {"a", "x"}}), "x and {a}");
  // Braces around a placeholder stay; the placeholder inside is replaced.
  Catalogs nested = {{"default", {{"k", "{{a}} {a {a}"}}}};
  EXPECT_EQ(Message(nested, "en-US", "k", {{"a", 1}}), "{1} {a 1");
}

TEST(Message, PlainTextForms) {
  EXPECT_EQ(PlainText(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(PlainText(json(2.5)), "2.5");
  EXPECT_EQ(PlainText(json(1e6)), "1e+06");
  EXPECT_EQ(PlainText(json(100000.0)), "100000");
  EXPECT_EQ(PlainText(json(0.0001)), "0.0001");
  EXPECT_EQ(PlainText(json(0.00001)), "1e-05");
  EXPECT_EQ(PlainText(json::array({1, "a", nullptr})), "[1 a <nil>]");
  EXPECT_EQ(PlainText(json{{"b", 2}, {"a", "x"}}), "map[a:x b:2]");
}

TEST(LookupPattern, FallsBackKeyByKey) {
  Catalogs table = {{"default", {{"k", "English"}, {"only", "Only English"}}},
                    {"fr_FR", {{"k", "Français"}}},
                    {"en_us", {{"k", "lower-case catalogue"}}}};
  EXPECT_EQ(lookupPattern(table, "fr-FR", "k"), "Français");
  EXPECT_EQ(lookupPattern(table, "fr-FR", "only"), "Only English");
  EXPECT_EQ(lookupPattern(table, "de-DE", "k"), "English");
  EXPECT_EQ(lookupPattern(table, "en-US", "k"), "English");
  EXPECT_EQ(lookupPattern(table, "en-us", "k"), "lower-case catalogue");
  EXPECT_EQ(lookupPattern(table, "fr-FR", "missing"), "missing");
  EXPECT_EQ(lookupPattern(Catalogs{}, "en-US", "k"), "k");
}

// Each key with every plain placeholder given a value renders in every supported locale from that
// locale's own catalogue, leaving only the number forms for the page.
TEST(Message, EveryKeyRendersInEveryCatalogue) {
  static const std::regex placeholder(R"(\{([A-Za-z]+)\})");
  const Catalog& english = catalogs().at("default");
  for (std::string_view locale : supportedLocales) {
    std::string name = locale == "en-US" ? "default" : std::string(locale);
    std::ranges::replace(name, '-', '_');
    ASSERT_TRUE(catalogs().contains(name)) << locale;
    for (const auto& [key, english_text] : english) {
      json params = json::object();
      std::string pattern = lookupPattern(locale, key);
      EXPECT_EQ(pattern, catalogs().at(name).at(key)) << locale << " " << key;
      for (auto it = std::sregex_iterator(english_text.begin(), english_text.end(), placeholder);
           it != std::sregex_iterator(); ++it)
        params[(*it)[1].str()] = "<<" + (*it)[1].str() + ">>";
      std::string text = Message(locale, key, params);
      EXPECT_FALSE(std::regex_search(text, placeholder)) << locale << " " << key << ": " << text;
      for (const auto& [param, value] : params.items())
        EXPECT_NE(text.find(value.get<std::string>()), std::string::npos) << locale << " " << key;
      if (key == kProgress) {
        EXPECT_NE(text.find("{downloaded, number}"), std::string::npos) << locale;
        EXPECT_NE(text.find("{total, number}"), std::string::npos) << locale;
      }
    }
  }
}

TEST(Message, FrenchMissingKeyFallsBackToEnglish) {
  Catalogs table = catalogs();
  table.at("fr_FR").erase(std::string(kWaiting));
  EXPECT_EQ(Message(table, "fr-FR", kWaiting, {{"pid", 9}}), "Waiting for PID 9 to exit");
  EXPECT_NE(Message(table, "fr-FR", "desktopWindowsInstaller.action.install"),
            Message(table, "en-US", "desktopWindowsInstaller.action.install"));
}

}  // namespace
}  // namespace kelvra::i18n

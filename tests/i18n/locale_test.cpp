#include "i18n/locale.h"

#include <atomic>
#include <cstdlib>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/message.h"
#include "support/fake_host.h"

namespace kelvra::i18n {
namespace {

struct NegotiationCase {
  std::string tag;
  std::string want;
};

TEST(NegotiateLocale, Table) {
  const std::vector<NegotiationCase> cases = {
      // Supported locales themselves, in any case and with underscores.
      {"en-US", "en-US"}, {"fr_fr", "fr-FR"}, {"PSEUDO", "pseudo"}, {"es-la", "es-LA"}, {"ZH_tw", "zh-TW"},
      {"pt_br", "pt-BR"}, {"  nb-NO\t", "nb-NO"}, {"\u00a0de_DE\u3000", "de-DE"},
      {"\u017fv-SE", "sv-SE"},  // LONG S folds to s
      // Language defaults.
      {"de-AT", "de-DE"}, {"en-AU", "en-US"}, {"en-GB", "en-GB"}, {"en", "en-US"}, {"pt-PT", "pt-BR"},
      {"fr-CA", "fr-FR"}, {"ja", "ja-JP"}, {"ko-KP", "ko-KR"}, {"it-CH", "it-IT"}, {"ar-EG", "ar-SA"},
      {"nb", "nb-NO"}, {"no", "en-US"}, {"nn-NO", "en-US"}, {"no-bok", "nb-NO"},
      // Spanish.
      {"es-ES", "es-ES"}, {"es-MX", "es-LA"}, {"es-419", "es-LA"}, {"es", "es-LA"}, {"es-Latn-ES", "es-ES"},
      // Chinese: script and region as written.
      {"zh-CN", "zh-CN"}, {"zh-SG", "zh-CN"}, {"zh-Hans-HK", "zh-TW"}, {"zh-Hant-MO", "zh-TW"}, {"zh-MO", "zh-CN"},
      {"zh-TW", "zh-TW"}, {"zh-HK", "zh-TW"}, {"zh-Hant-CN", "zh-TW"}, {"zh", "zh-CN"}, {"zh-Hant", "zh-TW"},
      {"zh-min-nan", "en-US"}, {"zh-min", "zh-CN"}, {"zh-yue-HK", "en-US"}, {"zh-guoyu", "en-US"},
      // Deprecated subtags.
      {"iw-IL", "he-IL"}, {"iw", "he-IL"}, {"in-ID", "id-ID"}, {"in", "id-ID"}, {"ji", "en-US"},
      // Extensions, variants and private use.
      {"de-DE-u-co-phonebk", "de-DE"}, {"en-US-x-twain", "en-US"}, {"de-CH-1996", "de-DE"},
      {"ja-JP-u-ca-japanese-x-a", "ja-JP"}, {"es-ES-valencia", "es-ES"}, {"x-klingon", "en-US"},
      {"fr-FR-x-priv_ate", "fr-FR"},
      // Grandfathered tags.
      {"i-klingon", "en-US"}, {"en-GB-oed", "en-US"}, {"i-default", "en-US"}, {"art-lojban", "en-US"},
      // Not negotiable.
      {"ru-RU", "en-US"}, {"12345", "en-US"}, {"", "en-US"}, {"   ", "en-US"}, {"xx-YY", "en-US"},
      {"en-ZZ", "en-US"}, {"de-YY", "en-US"}, {"fr-ZZ", "fr-FR"}, {"en--US", "en-US"}, {"en-US-", "en-US"}, {"en US", "en-US"}, {"de-DE-1901-1901", "en-US"},
      {"\xff\xfe", "en-US"}, {"fr-FR\u2028", "fr-FR"},
  };
  for (const auto& c : cases) EXPECT_EQ(negotiateLocale(c.tag), c.want) << "\"" << c.tag << "\"";
}

TEST(NegotiateLocale, AlwaysGivesASupportedLocale) {
  std::set<std::string_view> supported(supportedLocales.begin(), supportedLocales.end());
  for (std::string_view tag : {"en-GB-oed", "zz", "sgn-BR", "es_LA", "x-a", "und", "mul"})
    EXPECT_TRUE(supported.contains(negotiateLocale(tag))) << tag;
}

struct UICase {
  std::string name;
  std::string override_locale;
  base::Result<std::vector<std::string>> ui_languages;
  base::Result<std::string> user_locale, system_locale;
  std::string want;
};

TEST(NegotiateUILocale, Order) {
  auto none = [] { return base::Fail(base::New("failed")); };
  using Langs = std::vector<std::string>;
  const std::vector<UICase> cases = {
      {"override wins", "pt_br", Langs{"de-DE"}, "fr-FR", "ja-JP", "pt-BR"},
      {"override any case", "PSEUDO", Langs{"de-DE"}, "fr-FR", "ja-JP", "pseudo"},
      {"unsupported override ignored", "pt-PT", Langs{"de-AT"}, "fr-FR", "ja-JP", "de-DE"},
      {"override is not negotiated", "de-AT", none(), "fr-FR", "ja-JP", "fr-FR"},
      {"override is not trimmed", " fr-FR", none(), none(), none(), "en-US"},
      {"first UI language only", "", Langs{"ru-RU", "de-DE"}, "fr-FR", "ja-JP", "en-US"},
      {"UI language negotiated", "", Langs{"zh-Hant-MO"}, "fr-FR", "ja-JP", "zh-TW"},
      {"empty first UI language", "", Langs{"", "de-DE"}, "fr-FR", "ja-JP", "fr-FR"},
      {"no UI languages", "", Langs{}, "fr-FR", "ja-JP", "fr-FR"},
      {"UI languages fail", "", none(), "iw-IL", "ja-JP", "he-IL"},
      {"user locale fails", "", none(), none(), "ja-JP", "ja-JP"},
      {"user locale empty", "", none(), "", "ko-KR", "ko-KR"},
      {"nothing known", "", none(), none(), none(), "en-US"},
      {"unparsable names", "", none(), "12345", "ja-JP", "en-US"},
  };
  for (const auto& c : cases) {
    testing::FakeHost host;
    host.env[kLocaleOverrideVariable] = c.override_locale;
    host.ui_languages = c.ui_languages;
    host.user_locale = c.user_locale;
    host.system_locale = c.system_locale;
    EXPECT_EQ(negotiateUILocale(host), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kelvra::i18n

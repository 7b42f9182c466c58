#include "i18n/locale.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "i18n/langtag.h"

namespace kelvra::i18n {
namespace {

constexpr std::string_view kFallbackLocale = "en-US";

// Case-insensitive equality under Unicode simple case folding, against an ASCII text. Besides the
// ASCII letters only KELVIN SIGN (folds to k) and LATIN SMALL LETTER LONG S (folds to s) fold
// onto ASCII letters.
bool EqualFold(std::string_view text, std::string_view ascii) {
  auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  std::size_t j = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t r = base::utf8::Decode(text, i, len);
    if (r == 0x212A) r = 'k';
    if (r == 0x17F) r = 's';
    if (j >= ascii.size() || lower(r) != lower(static_cast<unsigned char>(ascii[j]))) return false;
    i += len;
    ++j;
  }
  return j == ascii.size();
}

std::optional<std::string_view> MatchSupported(std::string_view name) {
  for (std::string_view locale : supportedLocales)
    if (EqualFold(name, locale)) return locale;
  return std::nullopt;
}

std::string Underscores(std::string_view s) {
  std::string out(s);
  std::ranges::replace(out, '_', '-');
  return out;
}

}  // namespace

const std::map<std::string_view, std::string_view>& languageDefaultLocales() {
  static const std::map<std::string_view, std::string_view> table = {
      {"ko", "ko-KR"}, {"fr", "fr-FR"}, {"ja", "ja-JP"}, {"pt", "pt-BR"}, {"de", "de-DE"}, {"da", "da-DK"},
      {"fi", "fi-FI"}, {"nb", "nb-NO"}, {"nl", "nl-NL"}, {"sv", "sv-SE"}, {"en", "en-US"}, {"vi", "vi-VN"},
      {"th", "th-TH"}, {"id", "id-ID"}, {"he", "he-IL"}, {"ar", "ar-SA"}, {"it", "it-IT"}};
  return table;
}

std::string negotiateLocale(std::string_view text) {
  std::string name = Underscores(base::utf8::TrimSpace(text));
  if (auto supported = MatchSupported(name)) return std::string(*supported);
  auto tag = ParseLanguageTag(name);
  if (!tag) return std::string(kFallbackLocale);

  // Script and region only as written in the tag: nothing is inferred from the language.
  if (tag->language == "es") return tag->region == "ES" ? "es-ES" : "es-LA";
  if (tag->language == "zh")
    return tag->script == "Hant" || tag->region == "TW" || tag->region == "HK" ? "zh-TW" : "zh-CN";
  const auto& defaults = languageDefaultLocales();
  if (auto it = defaults.find(tag->language); it != defaults.end()) return std::string(it->second);
  return std::string(kFallbackLocale);
}

std::string negotiateUILocale(const platform::HostFacts& host) {
  // An override that names no supported locale is ignored, not negotiated.
  if (std::string value = host.Getenv(kLocaleOverrideVariable); !value.empty())
    if (auto supported = MatchSupported(Underscores(value))) return std::string(*supported);

  // Only the most preferred UI language counts.
  if (auto languages = host.PreferredUILanguages(); languages && !languages->empty() && !languages->front().empty())
    return negotiateLocale(languages->front());

  auto name = host.UserDefaultLocaleName();
  if (!name || name->empty()) name = host.SystemDefaultLocaleName();
  if (!name || name->empty()) return std::string(kFallbackLocale);
  return negotiateLocale(*name);
}

}  // namespace kelvra::i18n

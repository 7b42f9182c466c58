// A language tag from the user's settings or the locale override: ParseLanguageTag on any text. The
// text form of a parsed tag parses back to the same tag, and negotiation always ends on a supported
// locale.
#include <algorithm>

#include "check.h"
#include "i18n/langtag.h"
#include "i18n/locale.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kelvra::fuzz::AsText(data, size);
  auto tag = kelvra::i18n::ParseLanguageTag(text);
  if (tag) {
    auto again = kelvra::i18n::ParseLanguageTag(tag->String());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *tag);
  } else {
    FUZZ_CHECK(!tag.error().message().empty());
  }
  const std::string locale = kelvra::i18n::negotiateLocale(text);
  FUZZ_CHECK(std::ranges::find(kelvra::i18n::supportedLocales, locale) != kelvra::i18n::supportedLocales.end());
  return 0;
}

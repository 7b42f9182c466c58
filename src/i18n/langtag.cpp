/*
 * Parses language tag text by lowering ASCII letters, trying whole-tag grandfathered and redundant
 * records first, then splitting the regular grammar into language, extended language, script,
 * region, variants, extensions and private use. Well-formedness is settled before any registry
 * lookup, so an ill-formed tag reports ErrIllFormedTag even when its subtags are also unknown;
 * regular subtags are then looked up, deprecated ones swapped for preferred values, and script and
 * region given their display case.
 */
#include "i18n/langtag.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace kelvra::i18n {
namespace {

using Type = SubtagRegistry::Type;

bool IsAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool AllAlpha(std::string_view s) { return std::ranges::all_of(s, IsAlpha); }
bool AllDigit(std::string_view s) { return std::ranges::all_of(s, IsDigit); }

bool IsLanguage(std::string_view s) { return s.size() >= 2 && s.size() <= 8 && AllAlpha(s); }
bool IsExtlang(std::string_view s) { return s.size() == 3 && AllAlpha(s); }
bool IsScript(std::string_view s) { return s.size() == 4 && AllAlpha(s); }
bool IsRegion(std::string_view s) { return (s.size() == 2 && AllAlpha(s)) || (s.size() == 3 && AllDigit(s)); }
// Subtags are already capped at 8 characters when this runs, so it accepts 5 to 8 letters or
// digits, or 4 starting with a digit.
bool IsVariant(std::string_view s) { return s.size() >= 5 || (s.size() == 4 && IsDigit(s[0])); }
bool IsSingleton(std::string_view s) { return s.size() == 1 && s != "x"; }

std::vector<std::string_view> SplitSubtags(std::string_view tag) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto end = tag.find('-', start);
    // Empty pieces are kept: "en--us" gives "en", "", "us", and a trailing hyphen gives a final
    // empty subtag; the caller rejects both.
    out.push_back(tag.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

base::Error Unknown(std::string_view subtag) {
  return base::Make<InvalidTagError>("is well-formed but unknown", std::string(subtag));
}

// Parses a lower-case tag of the regular grammar, checks it against the registry and replaces
// deprecated subtags.
base::Result<LanguageTag> ParseRegular(std::string_view lower, const SubtagRegistry& registry) {
  auto subtags = SplitSubtags(lower);
  for (std::string_view s : subtags)
    if (s.empty() || s.size() > 8) return base::Fail(ErrIllFormedTag);

  LanguageTag tag;
  std::size_t i = 0;
  auto rest_as_private_use = [&]() -> base::Status {
    // "x" and at least one subtag of 1 to 8 characters; it runs to the end of the tag.
    if (i + 1 >= subtags.size()) return base::Fail(ErrIllFormedTag);
    std::string text = "x";
    for (std::size_t k = i + 1; k < subtags.size(); ++k) text += "-" + std::string(subtags[k]);
    tag.private_use = std::move(text);
    // Moving i to the end lets the final leftover check pass.
    i = subtags.size();
    return {};
  };

  if (subtags[0] == "x") {
    if (auto st = rest_as_private_use(); !st) return base::Fail(st.error());
    return tag;
  }
  if (!IsLanguage(subtags[0])) return base::Fail(ErrIllFormedTag);
  tag.language = subtags[i++];
  std::vector<std::string_view> extlangs;
  // Extended language subtags may only follow a language of 2 or 3 letters; up to three are
  // consumed so the tag stays well-formed, and the validity checks later reject a second one.
  if (tag.language.size() <= 3)
    while (i < subtags.size() && extlangs.size() < 3 && IsExtlang(subtags[i])) extlangs.push_back(subtags[i++]);
  if (i < subtags.size() && IsScript(subtags[i])) tag.script = subtags[i++];
  // A 4-letter subtag is taken as script before region is tried, so "zh-hant-tw" gives script
  // "hant" and region "tw".
  if (i < subtags.size() && IsRegion(subtags[i])) tag.region = subtags[i++];
  while (i < subtags.size() && IsVariant(subtags[i])) tag.variants.emplace_back(subtags[i++]);
  std::set<char> singletons;
  while (i < subtags.size() && IsSingleton(subtags[i])) {
    char singleton = subtags[i][0];
    std::string text(subtags[i++]);
    // Extension subtags must have at least 2 characters, so in "en-a-b" the "b" ends the extension
    // with nothing taken.
    std::size_t first = i;
    while (i < subtags.size() && subtags[i].size() >= 2) text += "-" + std::string(subtags[i++]);
    if (i == first) return base::Fail(ErrIllFormedTag);  // a singleton needs at least one subtag
    // The repeat test runs after the extension's subtags are collected, so "en-a-bb-a-cc" fails
    // naming "a".
    if (!singletons.insert(singleton).second)
      return base::Fail(base::Make<InvalidTagError>("is a repeated extension", std::string(1, singleton)));
    tag.extensions.push_back(std::move(text));
  }
  if (i < subtags.size() && subtags[i] == "x") {
    if (auto st = rest_as_private_use(); !st) return base::Fail(st.error());
  }
  // Any subtag left over fails, e.g. "en-us-gb": "gb" is neither variant, singleton nor "x".
  if (i != subtags.size()) return base::Fail(ErrIllFormedTag);

  // Validity: every subtag registered, in its place.
  const auto* language = registry.Find(Type::kLanguage, tag.language);
  if (!language) return base::Fail(Unknown(tag.language));
  if (extlangs.size() > 1)
    return base::Fail(base::Make<InvalidTagError>("is a second extended language subtag", std::string(extlangs[1])));
  const SubtagRegistry::Record* extlang = nullptr;
  if (!extlangs.empty()) {
    extlang = registry.Find(Type::kExtlang, extlangs[0]);
    if (!extlang) return base::Fail(Unknown(extlangs[0]));
    // The prefix must equal the language exactly as written, before that language is replaced.
    if (extlang->prefix != tag.language)
      return base::Fail(base::Make<InvalidTagError>(
          fmt::format("is an extended language subtag that does not follow \"{}\"", extlang->prefix),
          std::string(extlangs[0])));
  }
  const auto* script = tag.script.empty() ? nullptr : registry.Find(Type::kScript, tag.script);
  if (!tag.script.empty() && !script) return base::Fail(Unknown(tag.script));
  const auto* region = tag.region.empty() ? nullptr : registry.Find(Type::kRegion, tag.region);
  if (!tag.region.empty() && !region) return base::Fail(Unknown(tag.region));
  std::set<std::string> seen_variants;
  // Repeats are compared on the lower-case text as written, before preferred values replace any
  // variant.
  for (std::string& variant : tag.variants) {
    const auto* record = registry.Find(Type::kVariant, variant);
    if (!record) return base::Fail(Unknown(variant));
    if (!seen_variants.insert(variant).second)
      return base::Fail(base::Make<InvalidTagError>("is a repeated variant", variant));
  }

  // Replacement of deprecated subtags. An extended language subtag replaces the language pair.
  if (extlang) tag.language = extlang->preferred.empty() ? std::string(extlangs[0]) : extlang->preferred;
  // The lookup uses the language after the extended language replacement, so a preferred value of
  // that new language still applies.
  if (const auto* lang = registry.Find(Type::kLanguage, tag.language); lang && !lang->preferred.empty())
    tag.language = lang->preferred;
  if (script && !script->preferred.empty()) tag.script = script->preferred;
  if (region && !region->preferred.empty()) tag.region = region->preferred;
  for (std::string& variant : tag.variants)
    if (const auto* record = registry.Find(Type::kVariant, variant); record && !record->preferred.empty())
      variant = record->preferred;

  // Only the first script letter is raised, so "hant" becomes "Hant"; region letters are all
  // raised while digits stay, so "419" is unchanged.
  if (!tag.script.empty()) tag.script[0] = static_cast<char>(tag.script[0] - 'a' + 'A');
  for (char& c : tag.region)
    if (IsAlpha(c)) c = static_cast<char>(c - 'a' + 'A');
  return tag;
}

}  // namespace

const base::Error ErrIllFormedTag = base::Sentinel("language: tag is not well-formed");

std::string InvalidTagError::Message() const {
  return fmt::format("language: subtag \"{}\" {}", subtag_, reason_);
}

std::string LanguageTag::String() const {
  if (!grandfathered.empty()) return grandfathered;
  std::string out = language;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    // A hyphen goes in only after existing text, so a tag with only private use prints "x-..."
    // with no leading hyphen.
    if (!out.empty()) out += '-';
    out += part;
  };
  add(script);
  add(region);
  for (const auto& v : variants) add(v);
  for (const auto& e : extensions) add(e);
  add(private_use);
  return out;
}

base::Result<LanguageTag> ParseLanguageTag(std::string_view text, const SubtagRegistry& registry) {
  std::string lower;
  lower.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Any byte outside ASCII letters, digits and hyphen fails, so non-ASCII text is ill-formed
    // before any lookup.
    if (!IsAlpha(c) && !IsDigit(c) && c != '-') return base::Fail(ErrIllFormedTag);
    lower += c;
  }
  if (lower.empty()) return base::Fail(ErrIllFormedTag);

  // Tags registered whole: replaced by their preferred value when they have one. A grandfathered
  // tag without one is kept whole; its first subtag is its language when it has the shape of one.
  if (const auto* record = registry.Find(Type::kGrandfathered, lower)) {
    if (!record->preferred.empty()) return ParseRegular(record->preferred, registry);
    LanguageTag tag;
    tag.grandfathered = lower;
    std::string_view first = std::string_view(lower).substr(0, lower.find('-'));
    // With "i-default" the first subtag "i" has one letter, so language stays empty and String()
    // prints the whole tag.
    if (first.size() >= 2 && first.size() <= 3 && AllAlpha(first)) tag.language = first;
    return tag;
  }
  // A redundant tag without a preferred value goes through the regular parse like any other tag.
  if (const auto* record = registry.Find(Type::kRedundant, lower); record && !record->preferred.empty())
    return ParseRegular(record->preferred, registry);
  return ParseRegular(lower, registry);
}

}  // namespace kelvra::i18n

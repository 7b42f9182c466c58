// BCP 47 (RFC 5646) language tags, checked against the language subtag registry compiled into the
// program, so every host gives the same answers. Parsing ignores letter case, replaces deprecated
// subtags and grandfathered or redundant tags by their preferred values (iw -> he, zh-yue -> yue,
// BU -> MM, i-klingon -> tlh), and keeps language, script and region exactly as written: nothing is
// inferred (zh stays without a script, en without a region).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "i18n/subtag_registry.h"

namespace kelvra::i18n {

struct LanguageTag {
  std::string language;                 // lower case; empty for private use or "i-default"-like tags
  std::string script;                   // title case ("Hant"), empty when absent
  std::string region;                   // upper case ("TW", "419"), empty when absent
  std::vector<std::string> variants;    // lower case, in written order
  std::vector<std::string> extensions;  // "u-co-phonebk", lower case, in written order
  std::string private_use;              // "x-...", lower case, empty when absent
  std::string grandfathered;            // a grandfathered tag kept whole ("i-default"), else empty

  // The canonical text form: "zh-Hant-TW", "en-GB-oxendict", "x-private".
  std::string String() const;
  bool operator==(const LanguageTag&) const = default;
};

// A text that does not follow the tag grammar (empty subtags, wrong lengths, non-ASCII, ...).
extern const base::Error ErrIllFormedTag;  // "language: tag is not well-formed"

// A well-formed tag that breaks a registry rule: an unregistered subtag, a duplicate variant or
// extension singleton, an extended language subtag in the wrong place.
class InvalidTagError : public base::ErrorNode {
 public:
  InvalidTagError(std::string reason, std::string subtag) : reason_(std::move(reason)), subtag_(std::move(subtag)) {}
  const std::string& Subtag() const { return subtag_; }
  std::string Message() const override;

 private:
  std::string reason_, subtag_;
};

base::Result<LanguageTag> ParseLanguageTag(std::string_view text,
                                           const SubtagRegistry& registry = SubtagRegistry::BuiltIn());

}  // namespace kelvra::i18n

#include "i18n/langtag.h"

#include <gtest/gtest.h>

#include "i18n/embedded_files.h"

#include "support/status_matchers.h"

using kelvra::testing::HasKind;
using kelvra::testing::IsError;
using kelvra::testing::IsOk;

namespace kelvra::i18n {
namespace {

enum class Want { kTag, kIllFormed, kInvalid };

struct TagCase {
  std::string text;
  Want want;
  std::string canonical;  // String() of the parsed tag when kTag
  std::string language, script, region;
};

TEST(ParseLanguageTag, Table) {
  const std::vector<TagCase> cases = {
      {"en", Want::kTag, "en", "en", "", ""},
      {"EN-us", Want::kTag, "en-US", "en", "", "US"},
      {"zh-hant-cn", Want::kTag, "zh-Hant-CN", "zh", "Hant", "CN"},
      {"zh-HK", Want::kTag, "zh-HK", "zh", "", "HK"},  // no script inferred
      {"es-419", Want::kTag, "es-419", "es", "", "419"},
      {"sr-Latn-RS-1994-u-co-phonebk-x-private", Want::kTag, "sr-Latn-RS-1994-u-co-phonebk-x-private", "sr", "Latn", "RS"},
      {"de-CH-1901", Want::kTag, "de-CH-1901", "de", "", "CH"},
      {"en-a-bbb-x-a-ccc", Want::kTag, "en-a-bbb-x-a-ccc", "en", "", ""},
      {"en-ZZ", Want::kTag, "en-ZZ", "en", "", "ZZ"},  // private-use region
      {"x-whatever", Want::kTag, "x-whatever", "", "", ""},
      {"qaa-Qaaa-QM", Want::kTag, "qaa-Qaaa-QM", "qaa", "Qaaa", "QM"},  // private-use ranges are registered
      // Deprecated subtags replaced by their preferred values.
      {"iw-IL", Want::kTag, "he-IL", "he", "", "IL"},
      {"in-ID", Want::kTag, "id-ID", "id", "", "ID"},
      {"my-BU", Want::kTag, "my-MM", "my", "", "MM"},
      {"zh-yue-HK", Want::kTag, "yue-HK", "yue", "", "HK"},  // extlang replaces the pair
      {"de-DD", Want::kTag, "de-DE", "de", "", "DE"},
      {"sgn-BR", Want::kTag, "bzs", "bzs", "", ""},           // redundant tag with a preferred value
      {"zh-cmn-Hant", Want::kTag, "cmn-Hant", "cmn", "Hant", ""},
      // Grandfathered tags.
      {"i-klingon", Want::kTag, "tlh", "tlh", "", ""},
      {"zh-min-nan", Want::kTag, "nan", "nan", "", ""},
      {"en-GB-oed", Want::kTag, "en-GB-oxendict", "en", "", "GB"},
      {"I-DEFAULT", Want::kTag, "i-default", "", "", ""},
      {"zh-min", Want::kTag, "zh-min", "zh", "", ""},
      {"no-bok", Want::kTag, "nb", "nb", "", ""},
      // Not well-formed.
      {"", Want::kIllFormed},
      {"-", Want::kIllFormed},
      {"en--US", Want::kIllFormed},
      {"en-US-", Want::kIllFormed},
      {"-en", Want::kIllFormed},
      {"12345", Want::kIllFormed},
      {"e", Want::kIllFormed},
      {"en_US", Want::kIllFormed},
      {" en", Want::kIllFormed},
      {"en-US-u", Want::kIllFormed},      // singleton without subtags
      {"en-x", Want::kIllFormed},         // private use without subtags
      {"en-u-x-a", Want::kIllFormed},
      {"abcdefghi", Want::kIllFormed},    // subtag longer than 8
      {"en-US-US", Want::kIllFormed},     // a second region cannot follow
      {"en-Latn-Latn", Want::kIllFormed},
      {"fr-\xc3\xa9t\xc3\xa9", Want::kIllFormed},
      {"i-klingon-x-a", Want::kIllFormed},
      {"en-aaa-bbb-ccc-ddd", Want::kIllFormed},  // at most three extlangs
      // Well-formed but not valid.
      {"xx-YY", Want::kInvalid},
      {"en-YY", Want::kInvalid},
      {"en-Abcd", Want::kInvalid},
      {"pseudo", Want::kInvalid},
      {"en-US-1901-1901", Want::kInvalid},   // repeated variant
      {"en-u-aa-u-bb", Want::kInvalid},      // repeated singleton
      {"en-yue", Want::kInvalid},            // extlang after the wrong language
      {"zh-yue-cmn", Want::kInvalid},        // second extlang
      {"en-abcde", Want::kInvalid},          // unregistered variant
  };
  for (const auto& c : cases) {
    auto tag = ParseLanguageTag(c.text);
    switch (c.want) {
      case Want::kTag:
        ASSERT_TRUE(tag.has_value()) << c.text << ": " << tag.error().message();
        EXPECT_EQ(tag->String(), c.canonical) << c.text;
        EXPECT_EQ(tag->language, c.language) << c.text;
        EXPECT_EQ(tag->script, c.script) << c.text;
        EXPECT_EQ(tag->region, c.region) << c.text;
        break;
      case Want::kIllFormed:
        ASSERT_FALSE(tag.has_value()) << c.text << " gave " << tag->String();
        EXPECT_THAT(tag, IsError(ErrIllFormedTag));
        break;
      case Want::kInvalid:
        ASSERT_FALSE(tag.has_value()) << c.text << " gave " << tag->String();
        EXPECT_THAT(tag, HasKind<InvalidTagError>());
        break;
    }
  }
}

TEST(ParseLanguageTag, ErrorMessagesNameTheSubtag) {
  EXPECT_EQ(ParseLanguageTag("en-YY").error().message(), "language: subtag \"yy\" is well-formed but unknown");
  EXPECT_EQ(ParseLanguageTag("en--US").error().message(), "language: tag is not well-formed");
}

TEST(SubtagRegistry, EmbeddedDataLoads) {
  auto files = EmbeddedLangtagFiles();
  ASSERT_EQ(files.size(), 1u);
  auto registry = SubtagRegistry::Parse(files[0].Bytes());
  ASSERT_THAT(registry, IsOk());
  EXPECT_EQ(registry->FileDate(), SubtagRegistry::BuiltIn().FileDate());
  ASSERT_NE(registry->Find(SubtagRegistry::Type::kLanguage, "iw"), nullptr);
  EXPECT_EQ(registry->Find(SubtagRegistry::Type::kLanguage, "iw")->preferred, "he");
  EXPECT_EQ(registry->Find(SubtagRegistry::Type::kExtlang, "yue")->prefix, "zh");
}

TEST(SubtagRegistry, MalformedDataIsReportedWithItsLine) {
  struct Case {
    std::string tsv, error;
  };
  const std::vector<Case> cases = {
      {"# c\nfile-date\t2025-01-01\nlanguage\ten\nscript\tLatn\n", "line 4: malformed value"},
      {"file-date\t2025-01-01\nlanguages\ten\n", "line 2: unknown type \"languages\""},
      {"file-date\t2025-01-01\nlanguage\ten\nlanguage\ten\n", "line 3: \"en\" registered twice"},
      {"file-date\t2025-01-01\nextlang\tyue\tyue\n", "line 2: an extlang needs its preferred value and prefix"},
      {"file-date\t2025-01-01\nregion\tus\t\tx\n", "line 2: only an extlang has a prefix"},
      {"language\ten\n", "language subtag registry: no file-date"},
  };
  for (const auto& c : cases) {
    auto registry = SubtagRegistry::Parse(c.tsv);
    ASSERT_FALSE(registry.has_value()) << c.tsv;
    EXPECT_NE(registry.error().message().find(c.error), std::string::npos) << registry.error().message();
  }
  // A registry of its own drives the parser.
  auto tiny = SubtagRegistry::Parse("file-date\t2025-01-01\nlanguage\taa\tbb\nlanguage\tbb\nregion\tcc\n");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(ParseLanguageTag("AA-cc", *tiny)->String(), "bb-CC");
  EXPECT_FALSE(ParseLanguageTag("en", *tiny).has_value());
}

}  // namespace
}  // namespace kelvra::i18n

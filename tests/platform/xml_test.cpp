#include "platform/xml.h"

#include <gtest/gtest.h>

#include "support/under_wine.h"

namespace kelvra::platform {
namespace {

constexpr std::string_view kPath[] = {"Properties", "DisplayName"};

// Both hosts' readers must give these answers: none for no element, the text otherwise.
TEST(XmlElementTextTest, FollowsTheFirstChildOfEachNameFromTheRoot) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<P><Properties><DisplayName>Kelvra</DisplayName></Properties></P>", "Kelvra"},
      {"<a:P xmlns:a='urn:a' xmlns:b='urn:b'><b:Properties><a:DisplayName>N</a:DisplayName></b:Properties></a:P>",
       "N"},
      // The first Properties is the one: a later one is not looked at.
      {"<P><Properties/><Properties><DisplayName>Late</DisplayName></Properties></P>", std::nullopt},
      {"<P><Properties><X/></Properties><Properties><DisplayName>Late</DisplayName></Properties></P>",
       std::nullopt},
      {"<P><Properties><DisplayName>One</DisplayName><DisplayName>Two</DisplayName></Properties></P>", "One"},
      // Only direct children count, at every step.
      {"<P><Properties><X><DisplayName>Deep</DisplayName></X></Properties></P>", std::nullopt},
      {"<P><Properties><X><DisplayName>Deep</DisplayName></X><DisplayName>Own</DisplayName></Properties></P>",
       "Own"},
      // Text and CDATA directly inside, joined; white space only is left out, in CDATA it is kept.
      {"<P><Properties><DisplayName>a<i>b</i>c<![CDATA[ <d> ]]></DisplayName></Properties></P>", "ac <d> "},
      {"<P><Properties><DisplayName>  </DisplayName></Properties></P>", ""},
      {"<P><Properties><DisplayName><![CDATA[ ]]></DisplayName></Properties></P>", " "},
      {"<P><Properties><DisplayName/></Properties></P>", ""},
      {"<P><Properties><DisplayName>&lt;&#x41;&#66;&amp;</DisplayName></Properties></P>", "<AB&"},
      {"<P><Properties><DisplayName>l1\r\nl2</DisplayName></Properties></P>", "l1\nl2"},
      {"\xEF\xBB\xBF<P><Properties><DisplayName>\xE2\x82\xAC</DisplayName></Properties></P>", "\xE2\x82\xAC"},
  };
  for (const auto& [document, want] : cases) {
    auto got = XmlElementText(document, kPath);
    ASSERT_TRUE(got.has_value()) << document << ": " << got.error().message();
    EXPECT_EQ(*got, want) << document;
  }
}

TEST(XmlElementTextTest, MalformedDocumentsAreErrors) {
  for (std::string document : {"", "not xml", "<P><Properties><DisplayName>Kelvra</Properties>",
                               "<P><Properties><DisplayName>Kelvra</DisplayName></Properties></Q>",
                               "<P><Properties><DisplayName>Kelvra", "<P><X>text"}) {
    EXPECT_FALSE(XmlElementText(document, kPath).has_value()) << document;
  }
  // Wine's XmlLite closes a root element left open at the end of the input; Windows' and pugixml refuse.
  if (!kelvra::testing::UnderWine()) {
    EXPECT_FALSE(XmlElementText("<P><Properties><DisplayName>Kelvra</DisplayName></Properties>", kPath).has_value());
  }
}

}  // namespace
}  // namespace kelvra::platform

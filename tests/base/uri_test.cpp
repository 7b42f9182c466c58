#include <gtest/gtest.h>

#include "base/uri.h"

namespace kelvra::base {
namespace {

TEST(UriTest, SplitsAbsoluteUrisIntoComponents) {
  auto u = ParseAbsoluteUri("HTTPS://user:pw@[2001:db8::7]:8443/p/a%20b?x=1&y=/?#frag:@");
  ASSERT_TRUE(u.has_value()) << u.error().message();
  EXPECT_EQ(u->scheme, "HTTPS");
  EXPECT_TRUE(u->has_authority);
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "[2001:db8::7]");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/p/a%20b");
  EXPECT_EQ(u->query, "x=1&y=/?");
  EXPECT_EQ(u->fragment, "frag:@");

  auto opaque = ParseAbsoluteUri("mailto:someone@example.test");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->has_authority);
  EXPECT_EQ(opaque->path, "someone@example.test");
  EXPECT_FALSE(opaque->query.has_value());
}

TEST(UriTest, AcceptsAndRejectsByTheGrammar) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"kelvra://open", true},
      {"kelvra:", true},
      {"https://h:/", true},  // an empty port is allowed
      {"http://127.0.0.1:80/", true},
      {"http://[::ffff:1.2.3.4]/", true},
      {"http://[v1.x:y]/", true},
      {"http://[1:2:3:4:5:6:7:8]/", true},
      {"http://[1:2:3:4:5:6:7::]/", true},
      {"", false},
      {"/relative/path", false},
      {"1http://h/", false},
      {"ht_tp://h/", false},
      {"https://h/a%", false},
      {"https://h/a%4", false},
      {"https://h/a%4g", false},
      {"https://h:8o/", false},
      {"https://h:-1/", false},
      {"https://h/a b", false},
      {"https://h/\xc3\xa9", false},
      {"https://h/a\"b", false},
      {"https://h/a#b#c", false},
      {"https://h/{x}", false},
      {"https://h[/", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://[1::2::3]/", false},
      {"http://[::1]x/", false},
      {"http://[::1/", false},
      {"http://[1.2.3.4]/", false},
      {"http://[::256.1.1.1]/", false},
      {"http://[12345::]/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAbsoluteUri(c.text).has_value(), c.valid) << c.text;
}

TEST(UriTest, ErrorNamesTheUriAndTheReason) {
  EXPECT_EQ(ParseAbsoluteUri("https://h:x/").error().message(), "invalid URI \"https://h:x/\": port is not a number");
}

}  // namespace
}  // namespace kelvra::base

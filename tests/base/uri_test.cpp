/*
 * Tests the URI helpers. ParseAbsoluteUri either splits an absolute URI into scheme, userinfo,
 * host, port, path, query and fragment, or returns an error whose message names the URI and the
 * reason. EncodeUriForRequest percent-encodes what a URL parser accepts but the grammar has no
 * place for. It returns unchanged any text the parser refuses. Each table case is checked on its
 * own, so one case's result never depends on another.
 */
#include <gtest/gtest.h>

#include "base/uri.h"

#include "support/status_matchers.h"

using kelvra::testing::IsOk;

namespace kelvra::base {
namespace {

// The scheme keeps its case, and the host keeps its brackets. An existing escape like %20 stays
// encoded in the path. The query keeps "/?" because only the first '?' starts it and only '#' ends
// it. The fragment keeps ':' and '@'.
TEST(UriTest, SplitsAbsoluteUrisIntoComponents) {
  auto u = ParseAbsoluteUri("HTTPS://user:pw@[2001:db8::7]:8443/p/a%20b?x=1&y=/?#frag:@");
  ASSERT_THAT(u, IsOk());
  EXPECT_EQ(u->scheme, "HTTPS");
  EXPECT_TRUE(u->has_authority);
  EXPECT_EQ(u->userinfo, "user:pw");
  EXPECT_EQ(u->host, "[2001:db8::7]");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/p/a%20b");
  EXPECT_EQ(u->query, "x=1&y=/?");
  EXPECT_EQ(u->fragment, "frag:@");

  // Without "//" there is no authority, so everything after the scheme's colon is path. The query
  // is absent rather than empty, which has_value tells apart.
  auto opaque = ParseAbsoluteUri("mailto:someone@example.test");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->has_authority);
  EXPECT_EQ(opaque->path, "someone@example.test");
  EXPECT_FALSE(opaque->query.has_value());
}

// Only validity is compared here: true means ParseAbsoluteUri returned a value. The valid group
// includes spaces, raw non-ASCII bytes, a second '#' and braces, because a URL parser takes them.
// The refused group covers control characters, broken escapes, a non-numeric port, and malformed
// or over-long IPv6 literals.
TEST(UriTest, AcceptsWhatAUrlParserTakesAndRefusesWhatCannotBeParsed) {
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
      // What the grammar has no place for but a URL parser takes, to be percent-encoded when sent.
      {"https://h/a b", true},
      {"https://h/\xc3\xa9", true},
      {"https://h/a\"b", true},
      {"https://h/a#b#c", true},
      {"https://h/{x}", true},
      {"https://h/a|b^c[d]e\\f`g<h>", true},
      {"https://h/p?q=a b&r={\xe2\x82\xac}|^", true},
      {"https://h/p#frag ment \xc3\xa9", true},
      {"https://us er@h/", true},
      {"https://b\xc3\xbc" "cher.example/", true},  // an internationalised host name
      {"kelvra://open/now later/\xc3\xa9?x={1}", true},
      {"kelvra:open file|now", true},
      {"https://h/\xff", true},  // bytes, however they decode
      // What cannot be parsed.
      {"https://h/a\tb", false},
      {"https://h/a\nb", false},
      {"https://h/?a\rb", false},
      {"https://h/#\x01", false},
      {"https://h/\x7f", false},
      {"kelvra://open\x1b", false},
      {"https://h/a%zz b", false},
      {"https://h/?q=%", false},
      {"https://h/#%2", false},
      {"https://cd%n/", false},
      {"https://h:8 0/", false},
      {"https://h h/", false},  // no host name has a space, whatever the scheme
      {"kelvra://open now/", false},
      {"https://h{x}/", false},
      {"https://h|x/", false},
      {"https://h\\x/", false},
      {"https://h[/", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://[1::2::3]/", false},
      {"http://[::1]x/", false},
      {"http://[::1/", false},
      {"http://[1.2.3.4]/", false},
      {"http://[::256.1.1.1]/", false},
      {"http://[12345::]/", false},
  };
  // Streaming c.text names the failing input in the message, though control characters in it print
  // raw.
  for (const auto& c : cases) EXPECT_EQ(ParseAbsoluteUri(c.text).has_value(), c.valid) << c.text;
}

// New escapes use uppercase hex, while existing escapes such as %2f and %41 keep their case. A '#'
// after the fragment has begun becomes %23, as "#a b#c" becomes "#a%20b%23c". Userinfo is encoded
// but the host is never touched.
TEST(UriTest, EncodesForRequestAsBrowsersDo) {
  struct Case {
    const char* text;
    const char* sent;
  } cases[] = {
      {"https://cdn.example/files/Kelvra Setup.exe", "https://cdn.example/files/Kelvra%20Setup.exe"},
      {"https://cdn.example/d/\xc3\xa9t\xc3\xa9?q=\xe2\x82\xac", "https://cdn.example/d/%C3%A9t%C3%A9?q=%E2%82%AC"},
      {"http://h:8080/a{b}|c^[d]\\e`", "http://h:8080/a%7Bb%7D%7Cc%5E%5Bd%5D%5Ce%60"},
      {"https://h/keep%20this%2f?x=%41 b&y=/?:@!$'()*+,;=", "https://h/keep%20this%2f?x=%41%20b&y=/?:@!$'()*+,;="},
      {"https://h/p?q=\"<>#a b#c", "https://h/p?q=%22%3C%3E#a%20b%23c"},
      {"https://us er:p\xc3\xa4ss@h/", "https://us%20er:p%C3%A4ss@h/"},
      {"https://b\xc3\xbc" "cher.example:443/", "https://b\xc3\xbc" "cher.example:443/"},  // a host stays as written
      {"http://[::1]:80/a b", "http://[::1]:80/a%20b"},
      {"https://h/\xff", "https://h/%FF"},
      {"https://h:/", "https://h:/"},
      {"https://h/plain/path?x=1#f", "https://h/plain/path?x=1#f"},
      {"kelvra:open now", "kelvra:open%20now"},
      // Refused by the parser: left as they are for the client to refuse.
      {"https://h/a\tb c", "https://h/a\tb c"},
      {"https://h/%zz c", "https://h/%zz c"},
      {"no scheme", "no scheme"},
  };
  // The last three cases fail to parse, so their expected output equals their input.
  for (const auto& c : cases) EXPECT_EQ(EncodeUriForRequest(c.text), c.sent) << c.text;
}

// The message has the form invalid URI "<text>": <reason>, with the whole input quoted.
TEST(UriTest, ErrorNamesTheUriAndTheReason) {
  EXPECT_EQ(ParseAbsoluteUri("https://h:x/").error().message(), "invalid URI \"https://h:x/\": port is not a number");
}

}  // namespace
}  // namespace kelvra::base

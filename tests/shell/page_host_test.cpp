// The page's private host in the Windows window: which addresses are the page's, and what each
// request is answered with.
#include "shell/page_host.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::shell {
namespace {

TEST(PageHost, OnlyAddressesOfThePagesOwnHostAreThePages) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://kelvra.invalid/", true},
      {"https://kelvra.invalid/assets/a.js?x=1", true},
      {"https://kelvra.invalid", false},
      {"https://kelvra.invalid.example/", false},
      {"https://kelvra.invalid@evil.example/", false},
      {"https://kelvra.invalid:8443/", false},
      {"http://kelvra.invalid/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"kelvra://app/", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(IsPageHostAddress(url), want) << url;
}

TEST(PageHost, AFileIsServedWithItsTypeAndThePagesPolicy) {
  const unsigned char html[] = "<html></html>";
  const unsigned char script[] = "let x;";
  const PageFile files[] = {{"assets/a.js", script, sizeof script - 1}, {"index.html", html, sizeof html - 1}};
  const struct {
    std::string url;
    std::string type;
    std::string body;
  } cases[] = {
      {"https://kelvra.invalid/", "text/html; charset=utf-8", "<html></html>"},
      {"https://kelvra.invalid/assets/a.js", "text/javascript; charset=utf-8", "let x;"},
  };
  for (const auto& c : cases) {
    const PageResponse r = ServePage(files, c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.body, c.body);
    EXPECT_NE(r.headers.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << r.headers;
    EXPECT_NE(r.headers.find(std::string("Content-Security-Policy: ") + kPageContentSecurityPolicy + "\r\n"),
              std::string::npos)
        << r.headers;
    EXPECT_NE(r.headers.find("X-Content-Type-Options: nosniff"), std::string::npos);
  }
}

TEST(PageHost, ANameWithoutAFileOrAnotherHostIsANotFoundThePageCanSee) {
  const unsigned char html[] = "<html></html>";
  const PageFile files[] = {{"index.html", html, sizeof html - 1}};
  for (const char* url : {"https://kelvra.invalid/missing.js", "https://kelvra.invalid/assets/../index.html",
                          "https://example.com/index.html", "https://kelvra.invalid.example/"}) {
    const PageResponse r = ServePage(files, url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.headers.find("Content-Security-Policy"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelvra::shell

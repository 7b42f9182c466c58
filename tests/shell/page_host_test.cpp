// The page's private host in the Windows window: what each request is answered with (which addresses
// are the page's is checked with the other origin in page_origin_test.cpp).
#include "shell/page_host.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::shell {
namespace {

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

// Which addresses count as the page's own origin, for bridge messages and navigation in the window:
// the private scheme of the Linux host's window and the private host of the Windows window.
#include "shell/page_origin.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::shell {
namespace {

TEST(PageOrigin, OnlyDocumentsOfThePageOriginMayTalkToTheService) {
  struct Case {
    const char* origin;
    std::string url;
    bool own;
  };
  const std::vector<Case> cases = {
      {kPageOrigin, "kelvra://app/", true},
      {kPageOrigin, "kelvra://app/index.html?x=1#y", true},
      {kPageOrigin, "about:blank", false},  // the empty start document, and what a frame without a source shows
      {kPageOrigin, "kelvra://app", false},
      {kPageOrigin, "kelvra://app.example/", false},
      {kPageOrigin, "kelvra://app@attacker.example/", false},
      {kPageOrigin, "kelvra://apps/", false},
      {kPageOrigin, "http://app/", false},
      {kPageOrigin, "https://attacker.example/kelvra://app/", false},
      {kPageOrigin, "data:text/html,<script>kelvraHost.postMessage('x')</script>", false},
      {kPageOrigin, "", false},
      {kPageOrigin, "https://kelvra.invalid/", false},
      {kPageHostOrigin, "https://kelvra.invalid/", true},
      {kPageHostOrigin, "https://kelvra.invalid/assets/a.js?x=1", true},
      {kPageHostOrigin, "https://kelvra.invalid", false},
      {kPageHostOrigin, "https://kelvra.invalid.example/", false},
      {kPageHostOrigin, "https://kelvra.invalid@evil.example/", false},
      {kPageHostOrigin, "https://kelvra.invalid:8443/", false},
      {kPageHostOrigin, "http://kelvra.invalid/", false},
      {kPageHostOrigin, "https://example.com/", false},
      {kPageHostOrigin, "about:blank", false},
      {kPageHostOrigin, "kelvra://app/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageAddress(c.origin, c.url), c.own) << c.origin << " " << c.url;
}

}  // namespace
}  // namespace kelvra::shell

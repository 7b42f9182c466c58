// Which addresses count as the page's own origin, for bridge messages in the window.
#include "shell/page_origin.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvra::shell {
namespace {

TEST(PageOrigin, OnlyDocumentsOfThePageOriginMayTalkToTheService) {
  struct Case {
    std::string url;
    bool own;
  };
  const std::vector<Case> cases = {
      {"kelvra://app/", true},
      {"kelvra://app/index.html?x=1#y", true},
      {"about:blank", false},  // the empty start document, and what a frame without a source shows
      {"kelvra://app", false},
      {"kelvra://app.example/", false},
      {"kelvra://app@attacker.example/", false},
      {"kelvra://apps/", false},
      {"http://app/", false},
      {"https://attacker.example/kelvra://app/", false},
      {"data:text/html,<script>kelvraHost.postMessage('x')</script>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageAddress(c.url), c.own) << c.url;
}

}  // namespace
}  // namespace kelvra::shell

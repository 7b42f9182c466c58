#include <string>

#include <gtest/gtest.h>

#include "base/semver.h"

namespace kelvra::base::semver {
namespace {

TEST(SemverTest, CanonicalFormAndValidity) {
  struct Case {
    const char* in;
    const char* canonical;  // "" when invalid
  };
  const Case cases[] = {
      {"v1", "v1.0.0"},
      {"v1.4", "v1.4.0"},
      {"v2.0.1+7", "v2.0.1"},
      {"v1.2.3-rc.1+build.007", "v1.2.3-rc.1"},
      {"v0.0.0", "v0.0.0"},
      {"v1.2.3-0", "v1.2.3-0"},
      {"v1.2.3-0a.-x", "v1.2.3-0a.-x"},
      {"v1.2.3-alpha.01", ""},  // numeric pre-release identifier with a leading zero
      {"v01.2.3", ""},
      {"v1.02.3", ""},
      {"v1.2.03", ""},
      {"v1.2.3.4", ""},
      {"v1.0.0.5", ""},
      {"vv1.2.3", ""},
      {"1.2.3", ""},
      {"v", ""},
      {"", ""},
      {"v1.2-beta", ""},  // suffixes only after three numbers
      {"v1+build", ""},
      {"v1.2.3-", ""},
      {"v1.2.3+", ""},
      {"v1.2.3-a..b", ""},
      {"v1.2.3+a..b", ""},
      {"v1.2.3-a_b", ""},
      {"v1..3", ""},
      {"v1.2.", ""},
      {"v1.2.3 ", ""},
      {"v2024.1.1.1", ""},
      {"v99999999999999999999.0.0", "v99999999999999999999.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(c.in), c.canonical) << c.in;
    EXPECT_EQ(IsValid(c.in), std::string(c.canonical) != "") << c.in;
  }
}

TEST(SemverTest, PrecedenceFollowsSemanticVersioning) {
  // Each version is strictly lower than the next.
  const char* ordered[] = {
      "",  // invalid: lowest
      "v0.0.1",
      "v0.9.0",
      "v0.10.0",  // numbers compare as numbers, not text
      "v1.0.0-0",
      "v1.0.0-2",
      "v1.0.0-10",
      "v1.0.0-alpha",
      "v1.0.0-alpha.1",
      "v1.0.0-alpha.beta",
      "v1.0.0-beta",
      "v1.0.0-beta.2",
      "v1.0.0-beta.11",
      "v1.0.0-rc.1",
      "v1.0.0",
      "v1.0.1",
      "v1.9.9",
      "v2",
      "v10.0.0",
      "v99999999999999999999.0.0",
  };
  const std::size_t n = std::size(ordered);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_EQ(Compare(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0)) << ordered[i] << " vs " << ordered[j];

  // Equal precedence: short forms, build metadata, and any two invalid texts.
  EXPECT_EQ(Compare("v1", "v1.0.0"), 0);
  EXPECT_EQ(Compare("v1.2", "v1.2.0+abc"), 0);
  EXPECT_EQ(Compare("v1.0.0+a", "v1.0.0+b"), 0);
  EXPECT_EQ(Compare("v1.2.3.4", "garbage"), 0);
  EXPECT_EQ(Compare("v01.0.0", "v0.0.0"), -1);
}

TEST(SemverTest, IsOlderVersionAddsThePrefixAndRefusesInvalidVersions) {
  struct Case {
    const char* a;
    const char* b;
    bool older;
  };
  const Case cases[] = {
      {"2.3.4", "2.3.5", true},
      {"2.3.5", "2.3.4", false},
      {"2.3.4", "2.3.4", false},
      {"1", "1.0.1", true},
      {"1.2", "1.2.0", false},
      {"1.2.3-beta", "1.2.3", true},
      {"1.2.3+9", "1.2.3+1", false},
      {"2.3.4.1", "9.9.9", false},  // a fourth part is invalid
      {"1.2.3", "01.2.3", false},   // a leading zero is invalid
      {"1..3", "2.0.0", false},
      {"", "1.0.0", false},
      {"v1.0.0", "2.0.0", false},  // already prefixed: invalid
  };
  for (const auto& c : cases) EXPECT_EQ(isOlderVersion(c.a, c.b), c.older) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace kelvra::base::semver

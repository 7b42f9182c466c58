// Semantic versions written with a leading "v" ("v1.2.3-rc.1+build.5"). Short forms "v1" and "v1.2"
// stand for "v1.0.0" and "v1.2.0"; a pre-release or build suffix is allowed only after all three
// numbers. Numbers have no leading zeros. Precedence follows Semantic Versioning 2.0.0, and an invalid
// version sorts below every valid one.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::base::semver {

bool IsValid(std::string_view v);

// "v" MAJOR "." MINOR "." PATCH, with missing numbers as 0 and the pre-release kept, build metadata
// dropped; the empty string for an invalid version.
std::string Canonical(std::string_view v);

// -1, 0 or +1 as v has lower, equal or higher precedence than w. Two invalid versions are equal.
int Compare(std::string_view v, std::string_view w);

// Whether installed version a (no "v") is older than b. False when either does not parse.
bool isOlderVersion(std::string_view a, std::string_view b);

}  // namespace kelvra::base::semver

// Environment variables read through the wide-character functions, so non-ASCII values (a user
// folder such as "C:\Users\Jürgen") arrive intact whatever the ANSI code page is.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::platform::windows {

// The variable's value as UTF-8; empty when it is not set.
std::string EnvironmentVariable(std::string_view name);

}  // namespace kelvra::platform::windows

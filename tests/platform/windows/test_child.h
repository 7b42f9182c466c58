// The Windows platform tests start copies of their own program as children and grandchildren:
// "<test program> child <mode> <arguments...>" runs one of the modes below instead of the tests.
#pragma once

#include <string>
#include <vector>

namespace kelvra::platform::testing {

// The full path of the running test program.
std::string SelfPath();

// The command line that starts the test program with `args`, for starting it with CreateProcessW.
std::wstring SelfCommandLine(const std::vector<std::string>& args);

// The arguments that make the test program run `mode` as a child.
std::vector<std::string> ChildArgs(const std::string& mode, std::vector<std::string> more = {});

// Runs the child mode named by the command line; returns the exit code. Called by main when its first
// argument is "child".
int RunChildMode();

}  // namespace kelvra::platform::testing

// The main of every test program. Tests talk to servers on 127.0.0.1; a proxy named by the machine's
// environment must never see that traffic, so the proxy variables are cleared before any test (and
// before any thread) starts. Tests of proxy handling set their own with ScopedEnv.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"

#if defined(__SANITIZE_THREAD__)
// cpp-httplib (the loopback servers and the development server's transport) is a shared library built
// without ThreadSanitizer. Its function-local statics are read through an inline fast path that the
// sanitizer cannot see, so two server threads using one look like a race in the memcpy/memcmp calls
// made from the library. Only calls made directly from that library are exempt; handlers and the code
// under test stay fully checked. The library's clients also match URLs against a function-local static
// std::regex built inside the library, whose guard the sanitizer does not see either, so the matcher
// of that regex is exempt too (the installer itself uses no regular expressions). Sockets the library
// closes are not seen closed either, so a later user of a descriptor number that a server socket had
// looks like a race with that socket's last read or write. Two such users are exempt: GoogleTest's
// output capture, which dup()s onto descriptors, and the closing of a listed folder (the sanitizer does
// not see opendir() take a descriptor, only closedir() give it back; the top frame only, so the
// folder's memory stays checked). Defined here, in the main every test program links, so no program
// misses it.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:std::__detail::_BracketMatcher\n"
         "race:testing::internal::CaptureStream\n"
         "race_top:closedir\n";
}
#endif

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    kelvra::testing::UnsetEnv(name);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

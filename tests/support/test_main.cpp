// The main of every test program. Tests talk to servers on 127.0.0.1; a proxy named by the machine's
// environment must never see that traffic, so the proxy variables are cleared before any test (and
// before any thread) starts. Tests of proxy handling set their own with ScopedEnv.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

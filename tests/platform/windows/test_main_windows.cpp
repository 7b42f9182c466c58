// The main of the Windows platform tests: runs a child mode when started as a child, else the tests.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/test_child.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "child") == 0) return kelvra::platform::testing::RunChildMode();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}

// Test helper: takes the installer's session lock for an environment, says so, and holds it until
// its standard input closes.
#include <cstdio>
#include <string>

#include "platform/instance_lock.h"
#include "windows_utils/runtime_helpers.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto r = kelvra::platform::AcquireSessionLock(kelvra::windows_utils::InstanceMutexName(argv[1]));
  std::printf("%s\n", r == kelvra::platform::InstanceLock::kAcquired ? "locked" : "busy");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}

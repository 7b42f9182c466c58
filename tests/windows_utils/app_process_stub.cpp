// Stands in for a running app in tests. Usage: stub [children]. Forks that many children, which run the
// same executable and die with their parent, prints "ready" and the children's pids, then runs until
// it is killed or its standard input closes (so it never outlives the test that started it).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const int children = argc > 1 ? std::atoi(argv[1]) : 0;
  const pid_t self = ::getpid();
  std::string line = "ready";
  for (int i = 0; i < children; ++i) {
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != self) ::_exit(0);  // the parent ended before the signal was armed
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      while (true) ::pause();
    }
    line += " " + std::to_string(child);
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}

// Runs real child processes in tests: arguments, extra environment, stdin pipe, captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::testing {

class ChildProcess {
 public:
  // Starts `argv[0]` with the current environment plus `env` (a null value removes a variable).
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {});
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads stdout until `text` has appeared (true) or the stream ended (false).
  bool WaitForOutput(const std::string& text);
  // The same within `limit`: a child that has not printed `text` by then is killed (false).
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  void CloseStdin();
  // Waits for the exit and returns the exit code (128+signal when killed); stdout is drained.
  int Wait();
  const std::string& Stdout() const { return out_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, outfd_ = -1;
  std::string out_;
  std::optional<int> status_;
};

// Runs a command to its end and returns {exit code, stdout}.
std::pair<int, std::string> RunToEnd(std::vector<std::string> argv,
                                     std::map<std::string, std::optional<std::string>> env = {});

}  // namespace kelvra::testing

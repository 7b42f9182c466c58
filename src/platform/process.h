// Child processes: start a program with an argument list (never through a shell), read its standard
// output as a stream, collect its standard error, wait for its exit code, and kill it together with
// everything it started. Paths and arguments are UTF-8 on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kelvra::platform {

struct ProcessSpec {
  // A path to the program, or a bare file name, which is looked up through PATH only (LookPath),
  // never in the current folder.
  std::string program;
  // The arguments after the program name. On Windows the command line is rebuilt from them with the
  // standard quoting.
  std::vector<std::string> args;
  // Ask for no window (STARTF_USESHOWWINDOW with SW_HIDE on Windows), or for a normally shown one
  // (SW_SHOWNORMAL). Linux has no window to hide.
  bool hide_window = true;
  // Standard output to a pipe read through ChildProcess::ReadStdout; else the null device.
  bool pipe_stdout = false;
  // Standard error collected into memory (ChildProcess::Stderr); else the null device.
  bool collect_stderr = false;
  // How much of standard error is kept: the last this many bytes.
  std::size_t stderr_limit = 64 * 1024;
  // Standard input is always the null device and the environment is always inherited.
};

// A started child process. Every method but Kill belongs to the one thread that owns the object;
// Kill may be called from any thread while the object lives.
class ChildProcess {
 public:
  // Kills the process tree when it was never waited for, then releases everything: helper threads
  // are joined and handles closed. Processes the child started and left running after a successful
  // Wait are left alone.
  virtual ~ChildProcess() = default;

  virtual std::uint32_t Pid() const = 0;

  // Reads standard output (pipe_stdout only), blocking until some bytes arrive; 0 at the end of the
  // stream, which comes when the child and everything it started have closed it. Read it to the end
  // before Wait: a child that fills the pipe waits for its reader.
  virtual base::Result<std::size_t> ReadStdout(std::span<char> buffer) = 0;

  // Waits for the child to end and returns its exit code. A child ended by Kill (or by a cancelled
  // context) reports 1, as Windows reports a process terminated with exit code 1; on Linux a child
  // ended by any other signal reports 128 + the signal number, as shells do. Waiting again returns
  // the same code.
  virtual base::Result<int> Wait() = 0;

  // Ends the child and every process it started that has not left its process group (Linux) or job
  // (Windows). Does nothing once the child has been reaped.
  virtual void Kill() = 0;

  // The collected standard error (collect_stderr only): its last stderr_limit bytes. Complete once
  // Wait has returned; what a grandchild writes after the child has ended is not collected.
  virtual std::string Stderr() const = 0;
};

// A non-zero exit code, worded as "exit status 2".
class ExitStatusError : public base::ErrorNode, public base::ExitCoder {
 public:
  explicit ExitStatusError(int code) : code_(code) {}
  int ExitCode() const override { return code_; }
  std::string Message() const override { return "exit status " + std::to_string(code_); }

 private:
  int code_;
};

// Whether a program run to its end shows its window: a setup program must, so that a prompt it shows
// can be answered; an uninstaller run for the user's app is asked to stay hidden.
enum class ChildWindow { kHidden, kShown };

// Starts programs. Callers take one by reference so that tests can substitute it.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts the program bound to `ctx`: when the context is cancelled or its deadline passes while the
  // returned object lives, the process tree is killed. Nothing kills it when this process ends
  // without destroying the object (an exit with work still running): the child runs on. A context
  // that has already ended starts nothing and returns its error. Failures to resolve or start the
  // program are PathError ("start"). On Windows a batch file (.bat, .cmd) is refused: the command
  // interpreter that would run it does not read the argument quoting this launcher builds.
  virtual base::Result<std::unique_ptr<ChildProcess>> Start(const base::Context& ctx,
                                                                          const ProcessSpec& spec) const = 0;

  // Runs the program with its window as asked and null standard streams and waits, without a time
  // limit, for it to end. A non-zero exit is an ExitStatusError. The child is not bound to any
  // context: it runs to its end even when this process ends first.
  virtual base::Status RunAndWait(const std::string& program, const std::vector<std::string>& args,
                                                ChildWindow window) const;
};

// The launcher of this host.
const ProcessLauncher& DefaultProcessLauncher();

}  // namespace kelvra::platform

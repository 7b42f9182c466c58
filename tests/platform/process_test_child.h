// The children of the process-launcher contract, named by what they do; each host makes them its own
// way: POSIX shell scripts on Linux, copies of the test program in a child mode on Windows.
//   "exit CODE OUT ERR"       writes OUT and ERR, then exits with CODE
//   "args A B ..."            each argument on standard output as [A][B]...
//   "stdin"                   "eof" when standard input is empty, else "not at end"
//   "env NAME"                the variable's value on standard output
//   "stderr-bytes N"          N bytes of the digits 0-9 repeated on standard error
//   "tree DEPTH"              starts "tree DEPTH-1" while DEPTH > 0, prints its own pid, then waits a minute
//   "leave-grandchild TEXT"   starts "tree 0" holding the standard streams, writes TEXT on standard
//                             error and ends at once
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

#ifdef _WIN32
#include "platform/windows/test_child.h"
#endif

namespace kelvra::platform::testing {

#ifdef _WIN32

inline ProcessSpec Child(const std::string& mode, std::vector<std::string> args = {}) {
  return {.program = SelfPath(), .args = ChildArgs(mode, std::move(args)), .pipe_stdout = true,
          .collect_stderr = true};
}

#else

// "sh -c SCRIPT sh ARGS...": the script sees ARGS as $1, $2, ...
inline ProcessSpec Shell(const std::string& script, std::vector<std::string> args) {
  ProcessSpec spec{.program = "/bin/sh", .args = {"-c", script, "sh"}, .pipe_stdout = true, .collect_stderr = true};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

inline ProcessSpec Child(const std::string& mode, std::vector<std::string> args = {}) {
  // One level of a tree, run as "sh -c SCRIPT SCRIPT DEPTH": it runs itself again for the next level.
  static const std::string kTree =
      R"sh(if [ "$1" -gt 0 ]; then sh -c "$0" "$0" $(($1 - 1)) & fi; echo $$; exec sleep 60)sh";
  if (mode == "exit") return Shell(R"sh(printf %s "$2"; printf %s "$3" >&2; exit "$1")sh", std::move(args));
  if (mode == "args") return Shell(R"sh(printf '[%s]' "$@")sh", std::move(args));
  if (mode == "stdin") return Shell(R"sh(if [ -z "$(cat)" ]; then printf eof; else printf 'not at end'; fi)sh", {});
  if (mode == "env") return Shell(R"sh(eval "printf %s \"\${$1}\"")sh", std::move(args));
  if (mode == "stderr-bytes")
    return Shell(R"sh(awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%d", i % 10 }' >&2)sh", std::move(args));
  if (mode == "tree") return Shell(R"sh(exec sh -c "$1" "$1" "$2")sh", {kTree, args.at(0)});
  if (mode == "leave-grandchild") return Shell(R"sh(sh -c "$1" "$1" 0 & printf %s "$2" >&2)sh", {kTree, args.at(0)});
  ADD_FAILURE() << "no child mode " << mode;
  return {};
}

#endif

}  // namespace kelvra::platform::testing

// The machine's running processes: a snapshot of them, and terminating one that is not our child
// and waiting until it has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::platform {

// Which process a pid named, as far as the system tells: the pid alone does not say, since the system
// gives the id of an ended process to a new one.
struct ProcessIdentity {
  std::string image_path;        // the executable's full path
  std::uint64_t start_time = 0;  // when it started (Windows: its creation time; Linux: ticks since boot)
  bool operator==(const ProcessIdentity&) const = default;
};

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;  // the parent recorded when the process was created (or its re-parent)
  std::string exe_name;    // the executable's file name without folder, e.g. "Kelvra.exe"
  // Who it was when the snapshot was taken; none when the process could not be asked (another user's,
  // a protected one).
  std::optional<ProcessIdentity> identity;
};

// "process already finished": the process to open no longer exists.
extern const base::Error ErrProcessGone;

// A process opened for terminating and waiting (OpenProcess with SYNCHRONIZE | PROCESS_TERMINATE |
// PROCESS_QUERY_LIMITED_INFORMATION on Windows, a pidfd on Linux). The handle keeps naming the same
// process even after the pid is reused.
class OpenedProcess {
 public:
  virtual ~OpenedProcess() = default;
  // Ends the process at once: exit code 1 on Windows, SIGKILL on Linux. A process that has already
  // ended is not an error.
  virtual base::Status Terminate() = 0;
  // Waits until the process has ended: true when it has, false when `timeout` passed first. No
  // timeout waits without a limit.
  virtual base::Result<bool> Wait(std::optional<std::chrono::milliseconds> timeout) = 0;
  // Who the opened process is, read through the handle; ErrProcessGone once it has ended.
  virtual base::Result<ProcessIdentity> Identity() const = 0;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process at one moment, in the order the system lists them. Processes that end during the
  // walk are left out; only a failure to list at all is an error.
  virtual base::Result<std::vector<ProcessInfo>> Snapshot() const = 0;
  // Opens a process by pid; ErrProcessGone when there is none, else a SyscallError.
  virtual base::Result<std::unique_ptr<OpenedProcess>> Open(std::uint32_t pid) const = 0;
};

// The process table of this host.
const ProcessTable& DefaultProcessTable();

}  // namespace kelvra::platform

// The process table of a Windows host: a Tool Help snapshot, and process handles that keep naming
// the same process after its pid is reused.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/process_table.h"
#include "platform/windows/unique_handle.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

static_assert(sizeof(PROCESSENTRY32W) == 568, "Tool Help entries of the 64-bit ABI");

class Win32OpenedProcess final : public OpenedProcess {
 public:
  explicit Win32OpenedProcess(HANDLE h) : handle_(h) {}

  base::Status Terminate() override {
    if (TerminateProcess(handle_.Get(), 1)) return {};
    const DWORD err = GetLastError();
    // Terminating a process that has already ended fails with "access denied".
    if (WaitForSingleObject(handle_.Get(), 0) == WAIT_OBJECT_0) return {};
    return base::Fail(SyscallErrorFromErrno("TerminateProcess", static_cast<int>(err)));
  }

  base::Result<bool> Wait(std::optional<std::chrono::milliseconds> timeout) override {
    using Clock = std::chrono::steady_clock;
    const auto end = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    while (true) {
      DWORD wait_ms = INFINITE;
      if (timeout) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        // INFINITE is the largest DWORD; longer waits go round again.
        wait_ms = static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
      }
      switch (WaitForSingleObject(handle_.Get(), wait_ms)) {
        case WAIT_OBJECT_0:
          return true;
        case WAIT_TIMEOUT:
          if (Clock::now() >= end) return false;
          continue;
        default:
          return base::Fail(SyscallErrorFromErrno("WaitForSingleObject", static_cast<int>(GetLastError())));
      }
    }
  }

 private:
  windows::UniqueHandle handle_;
};

class ToolHelpProcessTable final : public ProcessTable {
 public:
  base::Result<std::vector<ProcessInfo>> Snapshot() const override {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
      return base::Fail(SyscallErrorFromErrno("CreateToolhelp32Snapshot", static_cast<int>(GetLastError())));
    windows::UniqueHandle owned(snapshot);
    std::vector<ProcessInfo> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // The walk ends at the first failing call, normally the end of the list.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      out.push_back({.pid = entry.th32ProcessID,
                     .ppid = entry.th32ParentProcessID,
                     // A name that is no valid UTF-16 matches no program of ours.
                     .exe_name = FromWide(entry.szExeFile).value_or("")});
    }
    return out;
  }

  base::Result<std::unique_ptr<OpenedProcess>> Open(std::uint32_t pid) const override {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!h) {
      const DWORD err = GetLastError();
      // No process has this id (any more).
      if (err == ERROR_INVALID_PARAMETER) return base::Fail(ErrProcessGone);
      return base::Fail(SyscallErrorFromErrno("OpenProcess", static_cast<int>(err)));
    }
    return std::make_unique<Win32OpenedProcess>(h);
  }
};

}  // namespace

const ProcessTable& DefaultProcessTable() {
  static const ToolHelpProcessTable table;
  return table;
}

}  // namespace kelvra::platform

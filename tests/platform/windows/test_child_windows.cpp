// The child modes of the Windows platform tests. Every mode that waits is bounded, so an orphan left
// by a failed test ends by itself.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/instance_lock.h"
#include "platform/windows/command_line.h"
#include "platform/windows/program_path.h"
#include "platform/windows/test_child.h"
#include "windows_utils/runtime_helpers.h"
#include "platform/utf16.h"

namespace kelvra::platform::testing {
namespace {

constexpr DWORD kOrphanLifetimeMs = 60'000;

// The arguments as the system's own parser splits the command line, as UTF-8.
std::vector<std::string> Arguments() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(FromWide(argv[i]).value_or("?"));
  LocalFree(argv);
  return out;
}

void Write(DWORD which, const std::string& text) {
  DWORD done = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

// Starts this program as "child <mode> <args>", inheriting the standard handles; the handles of the
// new process are closed at once.
bool StartSelf(const std::vector<std::string>& args) {
  const std::wstring self = ToWide(SelfPath());
  std::wstring line = SelfCommandLine(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

std::string SelfPath() { return FromWide(windows::ProgramPath()).value_or("?"); }

std::wstring SelfCommandLine(const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const auto& a : args) wide.push_back(ToWide(a));
  return windows::BuildCommandLine(ToWide(SelfPath()), wide);
}

std::vector<std::string> ChildArgs(const std::string& mode, std::vector<std::string> more) {
  more.insert(more.begin(), {"child", mode});
  return more;
}

int RunChildMode() {
  const std::vector<std::string> args = Arguments();  // program, "child", mode, ...
  const std::string mode = args.size() > 2 ? args[2] : "";
  const std::vector<std::string> rest(args.begin() + std::min<std::size_t>(3, args.size()), args.end());

  // "args A B ...": each argument on standard output as [A][B]...
  if (mode == "args") {
    std::string out;
    for (const auto& a : rest) out += "[" + a + "]";
    Write(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  // "exit CODE OUT ERR": writes OUT and ERR, then exits with CODE.
  if (mode == "exit" && rest.size() == 3) {
    Write(STD_OUTPUT_HANDLE, rest[1]);
    Write(STD_ERROR_HANDLE, rest[2]);
    return std::stoi(rest[0]);
  }
  // "stdin": how standard input reads.
  if (mode == "stdin") {
    char buf[256];
    DWORD got = 0;
    const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr);
    Write(STD_OUTPUT_HANDLE, ok && got == 0 ? "eof" : "not at end");
    return 0;
  }
  // "env NAME": the variable's value on standard output.
  if (mode == "env" && rest.size() == 1) {
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(ToWide(rest[0]).c_str(), value, 4096);
    if (n < 4096) Write(STD_OUTPUT_HANDLE, FromWide(std::wstring(value, n)).value_or("?"));
    return 0;
  }
  // "stderr-bytes N": N bytes of the digits 0-9 repeated on standard error.
  if (mode == "stderr-bytes" && rest.size() == 1) {
    std::string text;
    for (long i = 0, n = std::stol(rest[0]); i < n; ++i) text += static_cast<char>('0' + i % 10);
    Write(STD_ERROR_HANDLE, text);
    return 0;
  }
  // "tree DEPTH": prints "<pid> <parent pid>", starts "tree DEPTH-1" while DEPTH > 0, then waits.
  if (mode == "tree" && rest.size() == 1) {
    const int depth = std::stoi(rest[0]);
    if (depth > 0 && !StartSelf(ChildArgs("tree", {std::to_string(depth - 1)}))) return 2;
    // After starting the next level, so a reader that has every line knows the whole tree exists.
    Write(STD_OUTPUT_HANDLE, std::to_string(GetCurrentProcessId()) + "\n");
    Sleep(kOrphanLifetimeMs);
    return 0;
  }
  // "leave-grandchild TEXT": starts a grandchild that keeps the standard handles open, writes TEXT on
  // standard error and ends at once.
  if (mode == "leave-grandchild" && rest.size() == 1) {
    if (!StartSelf(ChildArgs("tree", {"0"}))) return 2;
    Write(STD_ERROR_HANDLE, rest[0]);
    return 0;
  }
  // "lock NAME": tries the session lock and prints acquired, held or failed.
  if ((mode == "lock" || mode == "lock-and-wait") && rest.size() == 1) {
    const InstanceLock got = AcquireSessionLock(rest[0]);
    Write(STD_OUTPUT_HANDLE, got == InstanceLock::kAcquired      ? "acquired\n"
                             : got == InstanceLock::kAlreadyHeld ? "held\n"
                                                                 : "failed\n");
    if (mode == "lock-and-wait") Sleep(kOrphanLifetimeMs);
    return 0;
  }
  // "debug-records A B ...": each argument as one debug record, then a record holding a NUL, which
  // must fail without reaching the debugger.
  if (mode == "debug-records") {
    for (const auto& record : rest)
      if (!WriteDebugString(record)) return 2;
    return WriteDebugString(std::string("a\0b", 3)) ? 3 : 0;
  }
  // "debug-writer-nul": the debug log's writer given a record that holds a NUL; exits 0 when it
  // reports the error.
  if (mode == "debug-writer-nul") {
    auto written = windows_utils::DebugStringWriter().Write(std::string("INFO x.cpp:1 a\0b\n", 17));
    return written ? 1 : 0;
  }
  // "startup-info PATH": writes "<dwFlags> <wShowWindow>" of its start-up information to PATH.
  if (mode == "startup-info" && rest.size() == 1) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    const std::string text = std::to_string(si.dwFlags) + " " + std::to_string(si.wShowWindow);
    HANDLE file = CreateFileW(ToWide(rest[0]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    DWORD done = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(file);
    return ok ? 0 : 2;
  }
  // "write-later MS PATH": waits MS milliseconds, then creates PATH.
  if (mode == "write-later" && rest.size() == 2) {
    Sleep(static_cast<DWORD>(std::stoul(rest[0])));
    HANDLE file = CreateFileW(ToWide(rest[1]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    CloseHandle(file);
    return 0;
  }
  // "start-and-exit MS PATH": starts "write-later MS PATH" through the launcher, as the installer
  // starts a setup program, and ends the process while it is still being waited for, as the
  // installer does when its window closes.
  if (mode == "start-and-exit" && rest.size() == 2) {
    auto child = DefaultProcessLauncher().Start(base::Context::Background(),
                                                {.program = SelfPath(), .args = ChildArgs("write-later", rest)});
    if (!child) return 2;
    Write(STD_OUTPUT_HANDLE, std::to_string((*child)->Pid()) + "\n");
    std::fflush(nullptr);
    ExitProcess(0);
  }
  Write(STD_ERROR_HANDLE, "unknown child mode " + mode + "\n");
  return 100;
}

}  // namespace kelvra::platform::testing

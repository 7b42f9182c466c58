// Debug records reach a debugger: this test debugs a copy of itself that writes records, and collects
// the debugger output events.
#include <windows.h>

#include <chrono>

#include <gtest/gtest.h>

#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/process_test_support.h"
#include "platform/windows/test_child.h"
#include "platform/utf16.h"

#include "support/status_matchers.h"
#include "support/windows/debug_events.h"

using kelvra::testing::IsOk;

namespace kelvra::platform {
namespace {

using testing::ChildArgs;
using testing::SelfPath;

// The text of one OUTPUT_DEBUG_STRING_EVENT, read from the debuggee's memory, as UTF-8.
std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const std::size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
  std::string bytes(info.nDebugStringLength * unit, '\0');
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &got)) return "<unreadable>";
  bytes.resize(got);
  if (!info.fUnicode) return bytes.substr(0, bytes.find('\0'));
  std::wstring_view wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  return FromWide(wide.substr(0, wide.find(L'\0'))).value_or("?");
}

// WaitForDebugEventEx reports the records as the program wrote them, in UTF-16; systems without it
// (Wine 8) have WaitForDebugEvent, which reports them in the ANSI code page.
BOOL WaitForEvent(DEBUG_EVENT* event, DWORD ms) {
  using Fn = BOOL(WINAPI*)(DEBUG_EVENT*, DWORD);
  static const Fn wait_ex = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForDebugEventEx")));
  return wait_ex ? wait_ex(event, ms) : WaitForDebugEvent(event, ms);
}

// Runs the child under this process as its debugger; the debug strings it emitted, in order.
std::vector<std::string> DebugStringsOf(const std::vector<std::string>& args, DWORD& exit_code) {
  const std::wstring self = ToWide(SelfPath());
  std::wstring line = testing::SelfCommandLine(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<std::string> strings;
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS | CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "CreateProcess: " << GetLastError();
    return strings;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto next_event = [&](DEBUG_EVENT& event) {
    while (!WaitForEvent(&event, 500)) {
      if (std::chrono::steady_clock::now() < give_up) continue;
      ADD_FAILURE() << "the debuggee did not end";
      TerminateProcess(pi.hProcess, 1);
      return false;
    }
    return true;
  };
  const auto code = kelvra::testing::DebugUntilExit(next_event, [&](const OUTPUT_DEBUG_STRING_INFO& info) {
    strings.push_back(DebugString(pi.hProcess, info));
  });
  if (code) exit_code = *code;
  WaitForSingleObject(pi.hProcess, 10'000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return strings;
}

TEST(WindowsDebugOutputTest, EachRecordIsOneDebugStringAndANulRecordNone) {
  DWORD exit_code = 99;
  const auto strings =
      DebugStringsOf(ChildArgs("debug-records", {"INFO main.cpp:12 first\n", "", "last"}), exit_code);
  EXPECT_EQ(exit_code, 0u) << "2: a record failed, 3: the NUL record did not";
  EXPECT_EQ(strings, (std::vector<std::string>{"INFO main.cpp:12 first\n", "", "last"}));
}

TEST(WindowsDebugOutputTest, TheLogWriterPrintsAConversionFailureOnStandardOutput) {
  auto child = DefaultProcessLauncher().Start(
      base::Context::Background(),
      {.program = SelfPath(), .args = ChildArgs("debug-writer-nul"), .pipe_stdout = true, .collect_stderr = true});
  ASSERT_THAT(child, IsOk());
  testing::KillAfter guard(**child, std::chrono::seconds(30));
  // One line ending in a bare line feed, as on every host, although the C runtime's standard output is
  // in text mode.
  const std::string out = testing::ReadAll(**child);
  EXPECT_EQ(out, "UTF conversion failed " + ErrnoError(ERROR_INVALID_PARAMETER).Message() + "\n");
  EXPECT_EQ((*child)->Wait().value_or(-1), 0) << "the writer reports the error";
  EXPECT_EQ((*child)->Stderr(), "");
}

TEST(WindowsDebugOutputTest, ANulIsAnInvalidParameter) {
  auto written = WriteDebugString(std::string("before\0after", 12));
  ASSERT_FALSE(written.has_value());
  const auto* code = written.error().as<ErrnoError>();
  ASSERT_NE(code, nullptr) << written.error().message();
  EXPECT_EQ(code->Code(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(written.error().message(), ErrnoError(ERROR_INVALID_PARAMETER).Message());
  EXPECT_TRUE(WriteDebugString("no debugger attached: not an error").has_value());
}

}  // namespace
}  // namespace kelvra::platform

// debug_stream_recorder <log file> <program> [arguments...]
//
// Runs the program as a debugger would and appends each record it writes to the debugger output
// stream (OutputDebugString) to the log file, one line per record: what the installer's debug log is
// on Windows, read here as a debugger reads it. The program gets the recorder's standard handles
// (a window program would otherwise have none to print "Ran <uri>" to); the recorder ends with the program's exit code once it has ended (1 when it cannot be started).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/windows/command_line.h"
#include "support/windows/debug_events.h"

namespace {

// The record the event points at, as UTF-8 without its terminating NUL and line end.
std::string ReadRecord(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const std::size_t units = info.nDebugStringLength;
  if (units == 0) return {};
  std::string text;
  if (info.fUnicode) {
    std::wstring wide(units, L'\0');
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, wide.data(), units * sizeof(wchar_t), &read)) return {};
    wide.resize(read / sizeof(wchar_t));
    if (auto utf8 = kelvra::platform::FromWide(wide.c_str())) text = *utf8;
  } else {
    text.resize(units);
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), units, &read)) return {};
    text.resize(read);
    // The system hands wide records to a debugger as text of the ANSI code page.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    if (auto utf8 = kelvra::platform::FromWide(wide)) text = *utf8;
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: debug_stream_recorder <log file> <program> [arguments...]\n");
    return 2;
  }
  FILE* log = _wfopen(argv[1], L"ab");
  if (!log) {
    std::fprintf(stderr, "debug_stream_recorder: cannot open the log file\n");
    return 1;
  }
  std::wstring command = kelvra::platform::windows::BuildCommandLine(argv[2], std::vector<std::wstring>(argv + 3, argv + argc));
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(argv[2], command.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                                  nullptr, &startup, &child)) {
    std::fprintf(stderr, "debug_stream_recorder: cannot start the program (error %lu)\n", GetLastError());
    std::fclose(log);
    return 1;
  }
  const DWORD exit_code =
      kelvra::testing::DebugUntilExit([](DEBUG_EVENT& event) { return WaitForDebugEvent(&event, INFINITE) != FALSE; },
                                      [&](const OUTPUT_DEBUG_STRING_INFO& info) {
                                        const std::string record = ReadRecord(child.hProcess, info);
                                        std::fprintf(log, "%s\n", record.c_str());
                                        std::fflush(log);  // followed while the program runs
                                      })
          .value_or(1);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::fclose(log);
  return static_cast<int>(exit_code);
}

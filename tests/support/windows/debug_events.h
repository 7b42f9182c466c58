// The event loop of a debugger of one process: the debug output test and the e2e runs' recorder of the
// installer's debug log both debug a program they started to read what it writes to the debugger.
#pragma once

#include <windows.h>

#include <optional>

namespace kelvra::testing {

// Debugs one process started with DEBUG_ONLY_THIS_PROCESS until it ends. Each record the program
// writes to the debugger output stream goes to `on_record(const OUTPUT_DEBUG_STRING_INFO&)`; the file
// handles the events hand over are closed; the program's own exceptions go back to its own handlers,
// as without a debugger (the initial breakpoint is the debugger's). `next_event(DEBUG_EVENT&)` waits
// for the next event and returns false to stop waiting. The program's exit code, or none when the
// loop stopped first.
template <class NextEvent, class OnRecord>
std::optional<DWORD> DebugUntilExit(NextEvent next_event, OnRecord on_record) {
  while (true) {
    DEBUG_EVENT event{};
    if (!next_event(event)) return std::nullopt;
    DWORD status = DBG_CONTINUE;
    std::optional<DWORD> exit_code;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT:
        on_record(event.u.DebugString);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exit_code = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (exit_code) return exit_code;
  }
}

}  // namespace kelvra::testing

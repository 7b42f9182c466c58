// ShellExecuteExW and the wait for the process it started.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/unique_handle.h"
#include "platform/windows/web_runtime_windows.h"

namespace kelvra::platform::windows {
namespace {

// The record's size that callers put in cbSize on 64-bit Windows (x64 and Arm64).
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

const wchar_t* TextOrNull(const std::optional<std::wstring>& text) { return text ? text->c_str() : nullptr; }

// The shell may hand the call to extensions that are COM objects, so COM must be initialised on the
// calling thread, as the shell's documentation asks; a thread that already has it keeps its own.
class ComForShell {
 public:
  ComForShell() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;
  ~ComForShell() {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_;
};

class Win32ShellExecutor final : public ShellExecutor {
 public:
  ShellExecuteOutcome ExecuteAndWait(ShellExecuteInfo& info) const override {
    SHELLEXECUTEINFOW record{};
    record.cbSize = info.size;
    record.fMask = info.mask;
    record.hwnd = reinterpret_cast<HWND>(info.owner);
    record.lpVerb = TextOrNull(info.verb);
    record.lpFile = TextOrNull(info.file);
    record.lpParameters = TextOrNull(info.parameters);
    record.lpDirectory = TextOrNull(info.directory);
    record.nShow = info.show;
    const ComForShell com;
    const BOOL started = ShellExecuteExW(&record);
    const DWORD callError = started ? 0 : GetLastError();
    info.instApp = reinterpret_cast<std::intptr_t>(record.hInstApp);
    if (!started) return {.wait = ShellWait::kNotStarted, .callError = static_cast<int>(callError)};
    // Closed after the wait, whichever way it ends; null when the shell started no process of its own.
    UniqueHandle process(record.hProcess);
    switch (WaitForSingleObject(record.hProcess, INFINITE)) {
      case WAIT_OBJECT_0:
        return {.wait = ShellWait::kEnded};
      case WAIT_FAILED:
        return {.wait = ShellWait::kFailed, .waitError = static_cast<int>(GetLastError())};
      default:
        return {.wait = ShellWait::kUnexpected};
    }
  }
};

}  // namespace

const ShellExecutor& DefaultShellExecutor() {
  static const Win32ShellExecutor executor;
  return executor;
}

}  // namespace kelvra::platform::windows

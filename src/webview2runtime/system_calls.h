// The bootstrapper's calls into the operating system: the shell's run-and-wait with the mapping of its
// instance result to an error, the UTF-16 conversion they need, and the error message box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/message_box.h"
#include "platform/shell_execute.h"

// <windows.h> defines MessageBox as a macro; keep it from renaming the function declared here.
#pragma push_macro("MessageBox")
#undef MessageBox

namespace kelvra::webview2runtime {

inline constexpr std::uint32_t kShellExecuteInfoSize = 112;  // sizeof(SHELLEXECUTEINFOW) on 64-bit Windows

// Zero-terminated UTF-16; fails only for a text holding a NUL.
base::Result<std::wstring> toUTF16(std::string_view text);

// Runs `file` through the shell with `verb` and waits for the process it started. Empty texts are
// passed as absent; `owner` 0 means no owner window.
base::Status ShellExecuteAndWait(const platform::ShellExecutor& shell, std::intptr_t owner,
                                               std::string_view verb, std::string_view file,
                                               std::string_view parameters, std::string_view directory, int show);

// Calls the shell with a filled record, waits for the started process and maps the record's
// instance result to the error it stands for (none for 0 and above 32). A failed call is always an
// error (failedCallError).
base::Status ShellExecuteEx(const platform::ShellExecutor& shell, platform::ShellExecuteInfo& info);

// The error an instance result stands for; none for 0 and for results above 32.
base::Error instanceResultError(std::intptr_t instApp);

// The error of a shell call that failed: the instance result's text when it is 32 or less and not 0,
// else the system's error the call left (`callError`, from GetLastError).
base::Error failedCallError(std::intptr_t instApp, int callError);

// Shows a modal message box without an owner window and returns the button pressed. A text holding a
// NUL is an error and nothing is shown.
base::Result<int> MessageBox(const platform::MessageBoxes& boxes, std::string_view message,
                                           std::string_view caption, unsigned flags);

}  // namespace kelvra::webview2runtime

#pragma pop_macro("MessageBox")

#include "webview2runtime/system_calls.h"

#include <optional>

#include "platform/errors.h"
#include "platform/utf16.h"

namespace kelvra::webview2runtime {
namespace {

// An absent text for an empty one.
base::Result<std::optional<std::wstring>> optionalUTF16(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto wide = toUTF16(text);
  if (!wide) return base::Fail(wide.error());
  return std::optional<std::wstring>(std::move(*wide));
}

}  // namespace

base::Result<std::wstring> toUTF16(std::string_view text) { return platform::ToWideTerminated(text); }

base::Status ShellExecuteAndWait(const platform::ShellExecutor& shell, std::intptr_t owner, std::string_view verb,
                                 std::string_view file, std::string_view parameters, std::string_view directory,
                                 int show) {
  platform::ShellExecuteInfo info{
      .size = kShellExecuteInfoSize, .mask = platform::kSeeMaskNoCloseProcess, .owner = owner, .show = show};
  for (auto [text, field] : {std::pair{verb, &info.verb}, std::pair{file, &info.file},
                             std::pair{parameters, &info.parameters}, std::pair{directory, &info.directory}}) {
    auto wide = optionalUTF16(text);
    if (!wide) return base::Fail(wide.error());
    *field = std::move(*wide);
  }
  return ShellExecuteEx(shell, info);
}

base::Status ShellExecuteEx(const platform::ShellExecutor& shell, platform::ShellExecuteInfo& info) {
  const auto outcome = shell.ExecuteAndWait(info);
  switch (outcome.wait) {
    case platform::ShellWait::kFailed:
      return base::Fail(platform::SyscallErrorFromErrno("WaitForSingleObject", outcome.waitError));
    case platform::ShellWait::kUnexpected:
      return base::Fail(base::New("Unexpected result from WaitForSingleObject"));
    case platform::ShellWait::kNotStarted:
      return base::Fail(failedCallError(info.instApp, outcome.callError));
    case platform::ShellWait::kEnded:
      break;
  }
  if (auto err = instanceResultError(info.instApp)) return base::Fail(std::move(err));
  return {};
}

base::Error failedCallError(std::intptr_t instApp, int callError) {
  // The table's text where it names the instance result; a failed call is never a success, whatever
  // the instance result says (0 and values above 32 are no error in the table).
  if (instApp > 0 && instApp <= 32) return instanceResultError(instApp);
  if (callError != 0) return platform::SyscallErrorFromErrno("ShellExecuteExW", callError);
  return base::New("ShellExecuteExW failed without an error code");
}

base::Error instanceResultError(std::intptr_t instApp) {
  switch (instApp) {
    case 0:
      return {};
    case 2:
      return base::New("The specified file was not found");
    case 3:
      return base::New("The specified path was not found");
    case 5:
      return base::New("The operating system denied access to the specified file");
    case 8:
      return base::New("There was not enough memory to complete the operation");
    case 11:
      return base::New("The .exe file is invalid (non-Win32 .exe or error in .exe image)");
    case 26:
      return base::New("A sharing violation occurred");
    case 27:
      return base::New("The file name association is incomplete or invalid");
    case 28:
      return base::New("The DDE transaction could not be completed because the request timed out");
    case 29:
      return base::New("The DDE transaction failed");
    case 30:
      return base::New("The DDE transaction could not be completed because other DDE transactions were being processed");
    case 31:
      return base::New("There is no application associated with the given file name extension");
    case 32:
      return base::New("The specified DLL was not found");
    default:
      if (instApp > 32) return {};
      return base::New("Unknown error occurred with error code " + std::to_string(instApp));
  }
}

#pragma push_macro("MessageBox")
#undef MessageBox
base::Result<int> MessageBox(const platform::MessageBoxes& boxes, std::string_view message, std::string_view caption,
                             unsigned flags) {
  auto wide_message = toUTF16(message);
  if (!wide_message) return base::Fail(wide_message.error());
  auto wide_caption = toUTF16(caption);
  if (!wide_caption) return base::Fail(wide_caption.error());
  return boxes.Show(*wide_message, *wide_caption, flags);
}
#pragma pop_macro("MessageBox")

}  // namespace kelvra::webview2runtime

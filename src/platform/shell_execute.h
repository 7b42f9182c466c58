// Running a file through the Windows shell (ShellExecuteExW), so that a verb such as "runas" can ask
// for elevation through the User Account Control prompt, and waiting for the process it started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvra::platform {

inline constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;  // SEE_MASK_NOCLOSEPROCESS
inline constexpr int kSwShowNormal = 1;                       // SW_SHOWNORMAL

// The members of SHELLEXECUTEINFOW that the program fills and reads. Texts are UTF-16 code units
// without a NUL inside; an absent text is passed as a null pointer.
struct ShellExecuteInfo {
  std::uint32_t size = 0;   // cbSize
  std::uint32_t mask = 0;   // fMask
  std::intptr_t owner = 0;  // hwnd; 0 for none
  std::optional<std::wstring> verb, file, parameters, directory;
  int show = 0;  // nShow
  // Set by the call: above 32 on success, else one of the shell's error codes (32 or less).
  std::intptr_t instApp = 0;
};

// How the wait for the started process ended.
enum class ShellWait {
  kNotStarted,  // the call failed, so there was nothing to wait for
  kEnded,       // the process ended (WAIT_OBJECT_0)
  kFailed,      // WAIT_FAILED; the system's error number is in waitError
  kUnexpected,  // any other answer of WaitForSingleObject
};

struct ShellExecuteOutcome {
  ShellWait wait = ShellWait::kNotStarted;
  int waitError = 0;
  // When the call failed (kNotStarted): the system's error number it left (GetLastError), 0 for none.
  int callError = 0;
};

class ShellExecutor {
 public:
  virtual ~ShellExecutor() = default;
  // Calls ShellExecuteExW with `info`, fills in its instApp, and when the call succeeded waits for the
  // returned process handle without a time limit, then closes it; when it failed, reports its error.
  virtual ShellExecuteOutcome ExecuteAndWait(ShellExecuteInfo& info) const = 0;
};

}  // namespace kelvra::platform

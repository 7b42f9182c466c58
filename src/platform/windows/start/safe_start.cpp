#include "platform/windows/start/safe_start.h"

#include <windows.h>

namespace kelvra::platform::windows {

bool RestrictLibrarySearch() {
  // The current folder leaves the search order too (it only counts for callers that do not use the
  // default directories).
  const bool no_current_folder = SetDllDirectoryW(L"") != FALSE;
  return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE && no_current_folder;
}

}  // namespace kelvra::platform::windows

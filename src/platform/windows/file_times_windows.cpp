// File creation times on Windows: the creation file time that the file system keeps for every file.
#include <windows.h>

#include "platform/errors.h"
#include "platform/file_times.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (the file-time epoch) and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

}  // namespace

base::Result<std::chrono::system_clock::time_point> FileCreationTime(const std::string& path) {
  HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(PathErrorFromErrno("open", path, static_cast<int>(GetLastError())));
  FILETIME created{};
  const BOOL ok = GetFileTime(h, &created, nullptr, nullptr);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(h);
  if (!ok) return base::Fail(PathErrorFromErrno("GetFileTime", path, static_cast<int>(err)));
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(ticks - kUnixEpochInFileTime)));
}

}  // namespace kelvra::platform

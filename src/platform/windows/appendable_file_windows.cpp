// Appending on a Windows host: writes at the end found by GetFileSizeEx (the writers are serialised),
// and SetEndOfFile back to the old length when a write fails. Others
// may read, write or replace the file while it is open, as with the state files' readers.
#include <windows.h>

#include <algorithm>

#include "platform/appendable_file.h"
#include "platform/errors.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

HANDLE AsHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

base::Error pathError(const char* op, const std::string& path, DWORD err) {
  return PathErrorFromErrno(op, path, static_cast<int>(err));
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

base::Result<AppendableFile> AppendableFile::OpenExisting(const std::string& path) {
  // OPEN_EXISTING: a new file is made whole; FILE_FLAG_OPEN_REPARSE_POINT: never where a link points.
  HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(pathError("open", path, GetLastError()));
  AppendableFile file(path, reinterpret_cast<std::intptr_t>(h));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return base::Fail(pathError("stat", path, GetLastError()));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return base::Fail(pathError("open", path, ERROR_INVALID_PARAMETER));
  return file;
}

AppendableFile::~AppendableFile() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
}

base::Result<std::optional<char>> AppendableFile::LastByte() {
  HANDLE h = AsHandle(handle_);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return base::Fail(pathError("stat", path_, GetLastError()));
  if (size.QuadPart == 0) return std::optional<char>();
  char last = 0;
  DWORD got = 0;
  OVERLAPPED at = At(static_cast<std::uint64_t>(size.QuadPart) - 1);
  if (!ReadFile(h, &last, 1, &got, &at)) return base::Fail(pathError("read", path_, GetLastError()));
  if (got != 1) return base::Fail(pathError("read", path_, ERROR_HANDLE_EOF));
  return std::optional<char>(last);
}

base::Status AppendableFile::Append(std::string_view data) {
  HANDLE h = AsHandle(handle_);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return base::Fail(pathError("stat", path_, GetLastError()));
  const auto start = static_cast<std::uint64_t>(size.QuadPart);
  auto failed = [&](const char* op, DWORD err) {
    // Whatever part of `data` reached the file would read as a torn line.
    LARGE_INTEGER end{};
    end.QuadPart = size.QuadPart;
    if (SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) SetEndOfFile(h);
    return base::Fail(pathError(op, path_, err));
  };
  std::uint64_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    DWORD wrote = 0;
    OVERLAPPED at = At(start + done);
    if (!WriteFile(h, data.data() + done, chunk, &wrote, &at)) return failed("write", GetLastError());
    if (wrote == 0) return failed("write", ERROR_WRITE_FAULT);
    done += wrote;
  }
  return {};
}

}  // namespace kelvra::platform

// State files on a Windows host: UTF-8 paths widened for the wide-character file functions, the
// temporary file flushed with FlushFileBuffers and moved with MOVEFILE_WRITE_THROUGH, and LockFileEx
// byte locks for the writers' lock. The files take the folder's access rights; the user's local
// application-data folder is private to the user.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/state_files.h"
#include "platform/state_files_host.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

std::wstring Wide(const std::string& utf8) { return ToWide(utf8); }
// A name that is no valid UTF-16 becomes empty: it is no temporary of ours.
std::string Utf8(const std::wstring& wide) { return FromWide(wide).value_or(""); }

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t FromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

base::Error pathError(const char* op, const std::string& path, DWORD code) {
  return PathErrorFromErrno(op, path, static_cast<int>(code));
}

bool isFolder(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

base::Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  const std::wstring wide = Wide(dir);
  if (DWORD attrs = GetFileAttributesW(wide.c_str()); attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return base::Fail(pathError("mkdir", dir, ERROR_DIRECTORY));
  }
  std::filesystem::path p(wide);
  std::filesystem::path parent = p.parent_path();
  if (!parent.empty() && parent != p && parent != p.root_path()) {
    if (auto st = MakeDirs(Utf8(parent.wstring())); !st) return st;
  }
  if (!CreateDirectoryW(wide.c_str(), nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isFolder(wide)) return {};
    return base::Fail(pathError("mkdir", dir, err));
  }
  return {};
}

base::Result<FileTail> ReadFileTail(const std::string& path, std::size_t max_bytes) {
  // Sharing delete access lets a writer move a new file over this one while it is read.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(pathError("open", path, GetLastError()));
  FileTail out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    out.skipped = static_cast<std::uint64_t>(size.QuadPart) - max_bytes;
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(out.skipped);
    if (!SetFilePointerEx(h, offset, nullptr, FILE_BEGIN)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return base::Fail(pathError("seek", path, err));
    }
  }
  char buf[64 * 1024];
  while (out.data.size() < max_bytes) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, max_bytes - out.data.size()));
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, nullptr)) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return base::Fail(pathError("read", path, err));
    }
    if (got == 0) break;
    out.data.append(buf, got);
  }
  CloseHandle(h);
  return out;
}

base::Result<AtomicFile> AtomicFile::Create(const std::string& final_path) {
  // The final name must be free for a file; a folder there could never be replaced.
  if (isFolder(Wide(final_path))) return base::Fail(pathError("open", final_path, ERROR_ACCESS_DENIED));
  for (int attempt = 0;; ++attempt) {
    std::string temp = host::TemporaryPathFor(final_path);
    // CREATE_NEW: never a file that someone else made.
    HANDLE h = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS && attempt < 3) continue;
      return base::Fail(pathError("open", temp, err));
    }
    return AtomicFile(final_path, std::move(temp), FromHandle(h));
  }
}

AtomicFile::~AtomicFile() {
  closeHandle();
  if (!tempGone_) DeleteFileW(Wide(temp_).c_str());
}

void AtomicFile::closeHandle() {
  if (handle_ != kNoHandle) CloseHandle(AsHandle(handle_));
  handle_ = kNoHandle;
}

base::Status AtomicFile::Write(std::string_view data) {
  HANDLE h = AsHandle(handle_);
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    DWORD done = 0;
    if (!WriteFile(h, data.data(), chunk, &done, nullptr)) return base::Fail(pathError("write", temp_, GetLastError()));
    data.remove_prefix(done);
  }
  // On the disk before the move: otherwise a power cut can leave the new name with no content.
  if (!FlushFileBuffers(h)) return base::Fail(pathError("fsync", temp_, GetLastError()));
  return {};
}

base::Status AtomicFile::Commit() {
  closeHandle();
  const std::wstring temp = Wide(temp_);
  // Write-through: the move is on the disk when the call returns.
  const BOOL moved =
      MoveFileExW(temp.c_str(), Wide(final_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  const DWORD err = moved ? ERROR_SUCCESS : GetLastError();
  if (!moved) DeleteFileW(temp.c_str());
  tempGone_ = true;
  if (!moved) return base::Fail(base::Make<LinkError>("rename", temp_, final_, base::Make<ErrnoError>(static_cast<int>(err))));
  return {};
}

void RemoveLeftoverTemporaries(const std::string& final_path) {
  const std::filesystem::path final_wide(Wide(final_path));
  const std::wstring pattern = final_wide.wstring() + L".*";
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The short 8.3 names that the pattern also matches are filtered out here.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && host::IsTemporaryOf(Utf8(found.cFileName), final_path))
      DeleteFileW((final_wide.parent_path() / found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

namespace host {

base::Result<std::intptr_t> OpenLockFile(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(pathError("open", path, GetLastError()));
  return FromHandle(h);
}

base::Result<bool> TryLockByte(std::intptr_t handle, std::uint64_t byte) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(byte);
  at.OffsetHigh = static_cast<DWORD>(byte >> 32);
  if (LockFileEx(AsHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION) return false;
  return base::Fail(base::Make<ErrnoError>(static_cast<int>(err)));
}

void UnlockByte(std::intptr_t handle, std::uint64_t byte) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(byte);
  at.OffsetHigh = static_cast<DWORD>(byte >> 32);
  UnlockFileEx(AsHandle(handle), 0, 1, 0, &at);
}

void CloseLockFile(std::intptr_t handle) { CloseHandle(AsHandle(handle)); }

}  // namespace host
}  // namespace kelvra::platform

// The host-independent parts of the state files.
#include "platform/state_files.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/state_files_host.h"

namespace kelvra::platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != kSeparator) out += kSeparator;
  out += name;
  return out;
}

namespace host {

std::string TemporaryPathFor(const std::string& final_path) {
  return final_path + "." + RandomHexID().substr(0, 16) + ".tmp";
}

bool IsTemporaryOf(std::string_view file_name, const std::string& final_path) {
  const std::string prefix = std::filesystem::path(final_path).filename().string() + ".";
  return file_name.size() >= prefix.size() + 3 && file_name.starts_with(prefix) && file_name.ends_with(".tmp");
}

}  // namespace host

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : final_(std::move(other.final_)),
      temp_(std::move(other.temp_)),
      handle_(std::exchange(other.handle_, kNoHandle)),
      tempGone_(std::exchange(other.tempGone_, true)) {}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

// Writers take byte 0 of the lock file (the gate), then byte 1 (the lock), then let the gate go. A
// writer waiting for the lock holds the gate, so the holder cannot take the lock straight back after
// releasing it: these locks can only be polled, and without the gate a writer in a tight loop would
// starve the others.
namespace {

enum : std::uint64_t { kGateByte = 0, kLockByte = 1 };

// True once taken, false when `give_up` passed first.
base::Result<bool> waitForByte(std::intptr_t handle, std::uint64_t byte, std::chrono::steady_clock::time_point give_up) {
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    auto taken = host::TryLockByte(handle, byte);
    if (!taken || *taken) return taken;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

}  // namespace

base::Result<FileLock> FileLock::Acquire(const std::string& lock_path, std::chrono::milliseconds wait) {
  auto handle = host::OpenLockFile(lock_path);
  if (!handle) return base::Fail(handle.error());
  FileLock lock(*handle);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  auto taken = waitForByte(*handle, kGateByte, give_up);
  if (taken && *taken) taken = waitForByte(*handle, kLockByte, give_up);
  if (!taken) return base::Fail(base::Make<PathError>("lock", lock_path, taken.error()));
  if (!*taken)
    return base::Fail(base::Make<PathError>(
        "lock", lock_path,
        base::Make<TimeoutError>("held by another writer for more than " + std::to_string(wait.count()) + " ms")));
  host::UnlockByte(*handle, kGateByte);
  return lock;
}

FileLock::~FileLock() {
  if (handle_ == kNoHandle) return;
  host::UnlockByte(handle_, kLockByte);  // at once: a closing handle may let go of its locks late
  host::UnlockByte(handle_, kGateByte);
  host::CloseLockFile(handle_);
}

base::Status WriteFileAtomically(const std::string& path, std::string_view data) {
  auto file = AtomicFile::Create(path);
  if (!file) return base::Fail(file.error());
  if (auto st = file->Write(data); !st) return st;
  return file->Commit();
}

}  // namespace kelvra::platform

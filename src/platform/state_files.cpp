// The host-independent parts of the state files.
#include "platform/state_files.h"

#include <filesystem>
#include <utility>

namespace kelvra::platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != kSeparator) out += kSeparator;
  out += name;
  return out;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : final_(std::move(other.final_)),
      temp_(std::move(other.temp_)),
      handle_(std::exchange(other.handle_, kNoHandle)),
      tempGone_(std::exchange(other.tempGone_, true)) {}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

base::Status WriteFileAtomically(const std::string& path, std::string_view data) {
  auto file = AtomicFile::Create(path);
  if (!file) return base::Fail(file.error());
  if (auto st = file->Write(data); !st) return st;
  return file->Commit();
}

}  // namespace kelvra::platform

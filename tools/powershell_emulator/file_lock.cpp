// The emulator's file helpers on both hosts (the lock itself: file_lock_posix.cpp, file_lock_windows.cpp).
#include "file_lock.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/errors.h"

namespace kelvra::powershell_emulator {

base::Status WriteFileAtomically(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return base::Fail(platform::PathErrorFromErrno("open", tmp, errno));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) return base::Fail(platform::PathErrorFromErrno("write", tmp, errno));
  }
  // std::filesystem::rename replaces an existing file on Windows too, where std::rename fails.
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::remove(tmp.c_str());
    return base::Fail(platform::PathErrorFromErrno("rename", path, ec.value()));
  }
  return {};
}

base::Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(platform::PathErrorFromErrno("open", path, errno));
  std::string data;
  char buf[64 * 1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > max_bytes)
      return base::Fail(base::New(path + " is larger than " + std::to_string(max_bytes) + " bytes"));
  }
  if (in.bad()) return base::Fail(platform::PathErrorFromErrno("read", path, errno));
  return data;
}

}  // namespace kelvra::powershell_emulator

// A private folder for targets whose parser reads a file: made once per process (mkdtemp in the
// temporary folder) and removed, with what is in it, when the process ends normally.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kelvra::fuzz {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvra-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Replaces the file `name` in the folder with `bytes`. The old file is removed first rather than
  // cut short: on ext4 cutting a file short flushes it to the disk, which would slow a run a hundredfold.
  void Write(std::string_view name, std::string_view bytes) const {
    std::error_code ec;
    std::filesystem::remove(path_ / name, ec);
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (path_ / name).c_str());
      std::abort();
    }
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvra::fuzz

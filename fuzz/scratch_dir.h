// A private folder for targets whose parser reads a file: the tests' temporary folder (made once per
// process, removed with what is in it when the process ends normally), plus a fast way to refill a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/temp_dir.h"

namespace kelvra::fuzz {

class ScratchDir : public testing::TempDir {
 public:
  ScratchDir() : TempDir("kelvra-fuzz") {}

  // Replaces the file `name` in the folder with `bytes`. The old file is removed first rather than
  // cut short: on ext4 cutting a file short flushes it to the disk, which would slow a run a hundredfold.
  void Write(std::string_view name, std::string_view bytes) const {
    std::error_code ec;
    std::filesystem::remove(path() / name, ec);
    std::ofstream out(path() / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (path() / name).c_str());
      std::abort();
    }
  }
};

}  // namespace kelvra::fuzz

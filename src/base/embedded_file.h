// A data file compiled into the program at build time (see cmake/EmbedFiles.cmake): its path inside
// the embedded folder ("fr_FR/messages.json", "assets/index-abc.js") and its bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvra::base {

struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;

  std::string_view Name() const { return name; }
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace kelvra::base

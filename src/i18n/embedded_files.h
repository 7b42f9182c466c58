// Data files compiled into the program at build time (see cmake/EmbedFiles.cmake): the message
// catalogue folder and the language subtag registry.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kelvra::i18n {

// One embedded file: its path inside the embedded folder ("fr_FR/messages.json") and its bytes.
struct EmbeddedFile {
  const char* name;
  const unsigned char* data;
  std::size_t size;

  std::string_view Name() const { return name; }
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// The catalogue folder: every "<catalogue>/messages.json", sorted by name.
std::span<const EmbeddedFile> EmbeddedCatalogFiles();
// The language subtag registry: the one file "langtag_registry.tsv".
std::span<const EmbeddedFile> EmbeddedLangtagFiles();

}  // namespace kelvra::i18n

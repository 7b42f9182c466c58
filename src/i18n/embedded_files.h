// Data files compiled into the program at build time (see cmake/EmbedFiles.cmake): the message
// catalogue folder and the language subtag registry.
#pragma once

#include <span>

#include "base/embedded_file.h"

namespace kelvra::i18n {

using base::EmbeddedFile;

// The catalogue folder: every "<catalogue>/messages.json", sorted by name.
std::span<const EmbeddedFile> EmbeddedCatalogFiles();
// The language subtag registry: the one file "langtag_registry.tsv".
std::span<const EmbeddedFile> EmbeddedLangtagFiles();

}  // namespace kelvra::i18n

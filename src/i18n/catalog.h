// The built-in message catalogues: one table of message key to text per catalogue folder
// ("default", "pseudo", "fr_FR", ...), read once from the embedded catalogue folder.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "i18n/embedded_files.h"

namespace kelvra::i18n {

using Catalog = std::map<std::string, std::string, std::less<>>;   // message key -> text
using Catalogs = std::map<std::string, Catalog, std::less<>>;      // catalogue name -> catalogue

// The key-to-text table of one "messages.json", or none when the bytes are not one JSON object.
// A member whose value is a text is kept as is (null counts as an empty text); an object gives
// its "defaultMessage" (name matched ignoring case, empty when absent); anything else is skipped.
std::optional<Catalog> parseCatalog(std::string_view bytes);

// Reads a catalogue folder given as files named "<folder>/<file>": for every folder, in name
// order, parses its "messages.json" and keeps it under the folder's name. A folder without that
// file, and a file that does not parse, are left out; files at the top level are ignored.
Catalogs loadCatalogs(std::span<const EmbeddedFile> folder);
// The embedded catalogue folder.
Catalogs loadCatalogs();

// The catalogue table of the program, built on first use and never changed afterwards.
const Catalogs& catalogs();

}  // namespace kelvra::i18n

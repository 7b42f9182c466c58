// Reading a package document's identity as written, before any check of its values: pugixml on
// Linux, the system's XmlLite on Windows. Elements match by local name whatever their namespace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::powershell_emulator {

// The Identity attributes of the root Package element and the text of Properties/DisplayName; an
// attribute or element that is missing reads as empty (ProcessorArchitecture as no value).
struct AppxDocument {
  std::string name, version, publisher, display_name;
  std::optional<std::string> architecture;
};

// An error names why the document is not one: not XML, another root element, no Identity.
base::Result<AppxDocument> ReadAppxDocument(std::string_view document);

}  // namespace kelvra::powershell_emulator

// Reading one element's text from an XML document: pugixml on Linux, the system's XmlLite on Windows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

// The text directly inside the element reached from the document's root element through child
// elements with the local names of `path` (namespace prefixes ignored), taking the first child of each
// name; text and CDATA sections are joined, text of white space only is left out. No value when there
// is no such element; an error when the document is not well-formed. The whole document is checked,
// so a document cut off after the element gives an error too. Document type declarations are refused
// on Windows and skipped on Linux; entities other than the predefined ones are never expanded.
base::Result<std::optional<std::string>> XmlElementText(std::string_view document,
                                                                      std::span<const std::string_view> path);

}  // namespace kelvra::platform

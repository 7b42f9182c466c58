// XML through pugixml, which parses the whole document into a tree first.
#include <pugixml.hpp>

#include "platform/xml.h"

namespace kelvra::platform {
namespace {

// The element name without its namespace prefix.
std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && localName(child) == name) return child;
  return {};
}

}  // namespace

base::Result<std::optional<std::string>> XmlElementText(std::string_view document,
                                                        std::span<const std::string_view> path) {
  pugi::xml_document doc;
  // The default options: text of white space only is not kept; the predefined entities and character
  // references are expanded, nothing else.
  const pugi::xml_parse_result parsed = doc.load_buffer(document.data(), document.size());
  if (!parsed)
    return base::Fail(base::New("malformed XML at byte " + std::to_string(parsed.offset) + ": " +
                                parsed.description()));
  pugi::xml_node element = doc.document_element();
  if (!element) return base::Fail(base::New("malformed XML: no root element"));
  for (std::string_view name : path) {
    element = childByLocalName(element, name);
    if (!element) return std::optional<std::string>{};
  }
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return std::optional<std::string>{std::move(text)};
}

}  // namespace kelvra::platform

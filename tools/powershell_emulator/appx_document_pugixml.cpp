#include <pugixml.hpp>

#include "appx_document.h"

namespace kelvra::powershell_emulator {
namespace {

std::string_view LocalName(const char* qualified) {
  std::string_view name = qualified;
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view local_name) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element && LocalName(child.name()) == local_name) return child;
  return {};
}

}  // namespace

base::Result<AppxDocument> ReadAppxDocument(std::string_view document) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    return base::Fail(base::New(std::string("XML error at byte ") + std::to_string(parsed.offset) + ": " +
                                parsed.description()));
  pugi::xml_node root = doc.document_element();
  if (LocalName(root.name()) != "Package") return base::Fail(base::New("the root element is not Package"));
  pugi::xml_node identity = Child(root, "Identity");
  if (!identity) return base::Fail(base::New("no Identity element"));

  AppxDocument read;
  read.name = identity.attribute("Name").as_string();
  read.version = identity.attribute("Version").as_string();
  read.publisher = identity.attribute("Publisher").as_string();
  if (auto architecture = identity.attribute("ProcessorArchitecture")) read.architecture = architecture.as_string();
  read.display_name = Child(Child(root, "Properties"), "DisplayName").text().as_string();
  return read;
}

}  // namespace kelvra::powershell_emulator

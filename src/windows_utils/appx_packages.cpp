#include "windows_utils/appx_packages.h"

#include <filesystem>
#include <pugixml.hpp>

#include "base/json.h"
#include "base/strings.h"

namespace kelvra::windows_utils {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPackageType = "windows_utils.appxPackage";

struct StringMember {
  std::string_view key;
  std::string AppxPackage::*field;
};

constexpr StringMember kMembers[] = {
    {"Name", &AppxPackage::Name},
    {"Version", &AppxPackage::Version},
    {"InstallLocation", &AppxPackage::InstallLocation},
};

base::Status decodePackage(const Json& v, AppxPackage& package) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Fail(base::JsonTypeMismatch(v, std::string(kPackageType), ""));
  // Members in document order, so that of two spellings of one key the later wins.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (const auto& m : kMembers) {
      if (!base::EqualFoldAscii(it.key(), m.key)) continue;
      if (auto st = base::ReadJsonString(it.value(), package.*m.field, "appxPackage." + std::string(m.key));
          !st)
        return st;
      break;
    }
  }
  return {};
}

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

// The character data directly inside an element, text and CDATA sections joined.
std::string elementText(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

}  // namespace

base::Result<std::vector<AppxPackage>> decodeAppxPackages(std::string_view json) {
  auto parsed = base::ParseOrderedJson(json);
  if (!parsed) return base::Fail(parsed.error());
  const Json& doc = *parsed;
  std::vector<AppxPackage> packages;
  if (doc.is_null()) return packages;
  if (!doc.is_array()) return base::Fail(base::JsonTypeMismatch(doc, "[]" + std::string(kPackageType), ""));
  packages.resize(doc.size());
  for (std::size_t i = 0; i < doc.size(); ++i)
    if (auto st = decodePackage(doc[i], packages[i]); !st) return base::Fail(st.error());
  return packages;
}

std::string displayNameForPackage(const AppxPackage& package) {
  if (package.InstallLocation.empty()) return "";
  const std::filesystem::path file = std::filesystem::path(package.InstallLocation) / "AppxManifest.xml";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "";
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return "";
  pugi::xml_node properties = childByLocalName(doc.document_element(), "Properties");
  pugi::xml_node displayName = childByLocalName(properties, "DisplayName");
  return displayName ? elementText(displayName) : "";
}

}  // namespace kelvra::windows_utils

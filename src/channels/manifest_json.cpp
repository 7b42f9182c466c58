// The JSON forms of the manifest exchange.
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/strings.h"
#include "channels/manifest.h"

namespace kelvra::channels {
namespace {

using base::Error;
using Json = nlohmann::ordered_json;

// How a value is named in a type error: "string", "number 12.5", "object" ...
std::string Describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + v.dump();
    default:
      return v.type_name();
  }
}

Error TypeError(const Json& v, std::string type, std::string field) {
  return base::Make<base::JsonTypeError>(Describe(v), std::move(type), std::move(field));
}

// A null leaves the field as it is.
Error DecodeString(const Json& v, std::string& out, const std::string& field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, "string", field);
  out = v.get<std::string>();
  return {};
}

// Whole numbers only: a fraction, an exponent form or a value beyond 64 bits does not fit.
Error DecodeInt(const Json& v, std::int64_t& out, const std::string& field) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return TypeError(v, "int64", field);
}

struct StringMember {
  std::string_view key;
  std::string DesktopInstallerApp::*field;
};
struct SizeMember {
  std::string_view key;
  std::int64_t DesktopInstallerApp::*field;
};

constexpr StringMember kAppStrings[] = {
    {"platform", &DesktopInstallerApp::Platform},
    {"appVersion", &DesktopInstallerApp::AppVersion},
    {"appIconURL", &DesktopInstallerApp::AppIconURL},
    {"launchUrl", &DesktopInstallerApp::LaunchUrl},
    {"appId", &DesktopInstallerApp::AppId},
    {"appName", &DesktopInstallerApp::AppName},
    {"appByline", &DesktopInstallerApp::AppByline},
    {"architecture", &DesktopInstallerApp::Architecture},
    {"zipDownloadUrl", &DesktopInstallerApp::ZipDownloadUrl},
    {"zipSha512", &DesktopInstallerApp::ZipSha512},
    {"exeDownloadUrl", &DesktopInstallerApp::ExeDownloadUrl},
    {"exeSha512", &DesktopInstallerApp::ExeSha512},
    {"msiDownloadUrl", &DesktopInstallerApp::MsiDownloadUrl},
    {"msiSha512", &DesktopInstallerApp::MsiSha512},
    {"msixDownloadUrl", &DesktopInstallerApp::MsixDownloadUrl},
    {"msixSha512", &DesktopInstallerApp::MsixSha512},
};
constexpr SizeMember kAppSizes[] = {
    {"zipSize", &DesktopInstallerApp::ZipSize},
    {"exeSize", &DesktopInstallerApp::ExeSize},
    {"msiSize", &DesktopInstallerApp::MsiSize},
    {"msixSize", &DesktopInstallerApp::MsixSize},
};

constexpr std::string_view kResponseType = "GetDesktopInstallerManifestResponse";
constexpr std::string_view kAppType = "DesktopInstallerApp";

Error DecodeApp(const Json& v, DesktopInstallerApp& app) {
  if (v.is_null()) return {};
  const std::string where = std::string(kResponseType) + ".apps";
  if (!v.is_object()) return TypeError(v, std::string(kAppType), where);
  // Members in document order, so that of two spellings of one key the later wins.
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    bool matched = false;
    for (const auto& m : kAppStrings) {
      if (!base::EqualFoldAscii(key, m.key)) continue;
      if (Error e = DecodeString(it.value(), app.*m.field, where + "." + std::string(m.key))) return e;
      matched = true;
      break;
    }
    if (matched) continue;
    for (const auto& m : kAppSizes) {
      if (!base::EqualFoldAscii(key, m.key)) continue;
      if (Error e = DecodeInt(it.value(), app.*m.field, where + "." + std::string(m.key))) return e;
      break;
    }
  }
  return {};
}

Error DecodeApps(const Json& v, std::vector<DesktopInstallerApp>& apps) {
  apps.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return TypeError(v, "[]" + std::string(kAppType), std::string(kResponseType) + ".apps");
  apps.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    if (Error e = DecodeApp(v[i], apps[i])) return e;
  return {};
}

}  // namespace

std::string EncodeManifestRequest(const GetDesktopInstallerManifestRequest& request) {
  Json body = Json::object();
  body["title"] = request.Title;
  body["platform"] = request.Platform;
  body["architecture"] = request.Architecture;
  body["osVersion"] = request.OsVersion;
  body["locale"] = request.Locale;
  body["installerVersion"] = request.InstallerVersion;
  return base::ToJson(body);
}

base::Result<GetDesktopInstallerManifestResponse> DecodeManifestResponse(std::string_view body) {
  auto parsed = base::ParseOrderedJson(body);
  if (!parsed) return base::Fail(parsed.error());
  const Json& doc = *parsed;
  GetDesktopInstallerManifestResponse response;
  if (doc.is_null()) return response;
  if (!doc.is_object()) return base::Fail(TypeError(doc, std::string(kResponseType), ""));
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    Error e;
    if (base::EqualFoldAscii(key, "title"))
      e = DecodeString(it.value(), response.Title, std::string(kResponseType) + ".title");
    else if (base::EqualFoldAscii(key, "type"))
      e = DecodeString(it.value(), response.Type, std::string(kResponseType) + ".type");
    else if (base::EqualFoldAscii(key, "apps"))
      e = DecodeApps(it.value(), response.Apps);
    if (e) return base::Fail(e);
  }
  return response;
}

}  // namespace kelvra::channels

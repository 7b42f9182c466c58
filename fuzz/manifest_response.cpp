// The manifest service's answer: DecodeManifestResponse on any body. A decoded answer, written back
// as JSON with its members' own names, decodes to the same answer.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "channels/manifest.h"
#include "check.h"

namespace {

using kelvra::channels::DesktopInstallerApp;
using kelvra::channels::GetDesktopInstallerManifestResponse;

nlohmann::ordered_json AppJson(const DesktopInstallerApp& a) {
  return {{"platform", a.Platform},
          {"appVersion", a.AppVersion},
          {"appIconURL", a.AppIconURL},
          {"launchUrl", a.LaunchUrl},
          {"appId", a.AppId},
          {"appName", a.AppName},
          {"appByline", a.AppByline},
          {"architecture", a.Architecture},
          {"zipDownloadUrl", a.ZipDownloadUrl},
          {"zipSize", a.ZipSize},
          {"zipSha512", a.ZipSha512},
          {"exeDownloadUrl", a.ExeDownloadUrl},
          {"exeSize", a.ExeSize},
          {"exeSha512", a.ExeSha512},
          {"msiDownloadUrl", a.MsiDownloadUrl},
          {"msiSize", a.MsiSize},
          {"msiSha512", a.MsiSha512},
          {"msixDownloadUrl", a.MsixDownloadUrl},
          {"msixSize", a.MsixSize},
          {"msixSha512", a.MsixSha512}};
}

std::string ResponseJson(const GetDesktopInstallerManifestResponse& r) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const auto& app : r.Apps) apps.push_back(AppJson(app));
  return kelvra::base::ToJson(nlohmann::ordered_json{{"title", r.Title}, {"type", r.Type}, {"apps", apps}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = kelvra::channels::DecodeManifestResponse(kelvra::fuzz::AsText(data, size));
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message().empty());
    return 0;
  }
  auto again = kelvra::channels::DecodeManifestResponse(ResponseJson(*decoded));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *decoded);
  return 0;
}

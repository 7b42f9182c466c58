/*
 * Exposes build-time constants through function-local statics, each built once on first call;
 * environment and version come from splitting the build info once, falling back to the struct
 * defaults if the split fails.
 */
#include "config/config.h"

#include "kelvra/build_settings.h"

namespace kelvra::config {
namespace {

const BuildSettings& Settings() {
  // The build refuses a BuildInfo without a comma, so parsing here cannot fail.
  static const BuildSettings settings = ParseBuildInfo(generated::kBuildInfo).value_or(BuildSettings{});
  return settings;
}

}  // namespace

base::Result<BuildSettings> ParseBuildInfo(std::string_view build_info) {
  BuildSettings s;
  // Empty input keeps environment "dev" and version "0.0.0".
  if (build_info.empty()) return s;
  auto comma = build_info.find(',');
  if (comma == std::string_view::npos)
    return base::Fail(base::New("invalid build info \"" + std::string(build_info) +
                                "\": want <environment>,<version>"));
  s.environment = std::string(build_info.substr(0, comma));
  std::string_view rest = build_info.substr(comma + 1);
  // Only the text up to a second comma is the version: "prod,1.2.3,x" gives environment "prod" and
  // version "1.2.3", and "prod," gives an empty version.
  s.version = std::string(rest.substr(0, rest.find(',')));
  return s;
}

const std::string& BuildInfo() {
  static const std::string v = generated::kBuildInfo;
  return v;
}
const std::string& Environment() { return Settings().environment; }
const std::string& Version() { return Settings().version; }
const std::string& AutoInstallDefaultApp() {
  static const std::string v = generated::kAutoInstallDefaultApp;
  return v;
}
bool AutoInstallEnabled() { return !AutoInstallDefaultApp().empty(); }
const std::string& AnalyticsProjectKey() {
  static const std::string v = generated::kAnalyticsProjectKey;
  return v;
}

std::string ServiceHost(std::string_view environment) {
  if (environment == "prod") return generated::kHostProd;
  if (environment == "dev") return generated::kHostDev;
  if (environment == "stg") return generated::kHostStg;
  // Matching is exact and case-sensitive, so "Prod" gives an empty host.
  return {};
}

}  // namespace kelvra::config

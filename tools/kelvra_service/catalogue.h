// What the local service offers: the environment's default app as an MSIX package (x64 and arm64)
// and "Kelvra Calendar" as a setup program (x64 only), with their icons. Every artefact is made once
// at start-up and kept in memory, so the sizes and digests in the manifest are those of the bytes served.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvra::kelvra_service {

struct Artifact {
  std::string body;
  std::string content_type;
};

struct OfferedApp {
  std::string name, app_id, version, byline, publisher;
  std::string slug;  // lower-case name with "-" for blanks: URL paths and the launch scheme
  bool setup_program = false;  // offered as a setup program (x64 only) instead of an MSIX package
};

class Catalogue {
 public:
  // The apps of `environment` ("dev", "prod" or "stg"); setup programs run `sim_setup`, or with
  // `windows_setup` (the image of the Windows build of kelvra-sim-setup, when not empty) are copies
  // of it carrying their app's install order.
  static base::Result<Catalogue> Build(std::string_view environment,
                                                     const std::filesystem::path& sim_setup,
                                                     std::string_view windows_setup = {});

  // The artefact or icon served at `path` ("/files/..." or "/icons/..."), or null.
  const Artifact* Find(std::string_view path) const;

  // The manifest answer for "x64" or "arm64"; URLs start with `origin` ("https://host:port").
  nlohmann::ordered_json Manifest(std::string_view architecture, std::string_view origin) const;

  const std::vector<OfferedApp>& apps() const { return apps_; }

 private:
  std::vector<OfferedApp> apps_;
  std::map<std::string, Artifact, std::less<>> served_;
};

// "/files/<arch>/<slug>.msix", "/files/x64/<slug>-setup.exe" and "/icons/<slug>.png".
std::string PackagePath(const OfferedApp& app, std::string_view architecture);
std::string SetupProgramPath(const OfferedApp& app);
std::string IconPath(const OfferedApp& app);

}  // namespace kelvra::kelvra_service

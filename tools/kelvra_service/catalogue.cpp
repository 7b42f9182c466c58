/*
 * Builds every served byte once: two apps, a PNG icon each, and either an MSIX manifest document
 * per architecture or one x64 setup program, all kept in `served_` under the paths the path
 * helpers make. Find looks a path up there, and Manifest walks `apps_` to build the JSON answer,
 * taking each size and SHA-512 digest from the same stored body.
 */
#include "kelvra_service/catalogue.h"

#include <cctype>

#include "channels/online.h"
#include "installer_utils/artifact_digest.h"
#include "kelvra_service/png.h"
#include "kelvra_service/setup_script.h"
#include "kelvra_service/setup_trailer.h"
#include "platform/crypto.h"

namespace kelvra::kelvra_service {
namespace {

constexpr const char* kPublisher = "Kelvra";
constexpr const char* kMainVersion = "26.1.0";
constexpr const char* kCalendarVersion = "3.2.0";
constexpr const char* kArchitectures[] = {"x64", "arm64"};

// Lower-cases letters and digits and turns every other byte into "-": "Kelvra Calendar" becomes
// "kelvra-calendar", and each blank gives its own dash.
std::string Slug(std::string_view name) {
  std::string slug;
  for (unsigned char c : name) slug += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
  return slug;
}

// Escapes the five XML special characters so app fields can sit inside attribute values and
// element text.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// An AppxManifest.xml document the PowerShell emulator installs. Its DisplayName is the app name,
// which is what discovery matches; the package Name is the app name with "." for blanks.
std::string PackageDocument(const OfferedApp& app, std::string_view architecture) {
  // Every byte other than letters, digits, "." and "-" becomes ".", so "Kelvra Calendar" gives
  // "Kelvra.Calendar".
  std::string identity = app.name;
  for (char& c : identity)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '.';
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\n"
         "  <Identity Name=\"" + XmlEscape(identity) + "\" Version=\"" + XmlEscape(app.version) +
         ".0\" Publisher=\"CN=" + XmlEscape(app.publisher) + "\" ProcessorArchitecture=\"" +
         std::string(architecture) + "\"/>\n"
         "  <Properties><DisplayName>" + XmlEscape(app.name) + "</DisplayName></Properties>\n"
         "</Package>\n";
}

// Cycles through three fixed colours by app index, so index 3 reuses the first.
Rgb IconColour(std::size_t index) {
  static constexpr Rgb kColours[] = {{0x2b, 0x6c, 0xe0}, {0xf0, 0x8a, 0x24}, {0x3c, 0xb3, 0x71}};
  return kColours[index % std::size(kColours)];
}

}  // namespace

std::string PackagePath(const OfferedApp& app, std::string_view architecture) {
  return "/files/" + std::string(architecture) + "/" + app.slug + ".msix";
}
std::string SetupProgramPath(const OfferedApp& app) { return "/files/x64/" + app.slug + "-setup.exe"; }
std::string IconPath(const OfferedApp& app) { return "/icons/" + app.slug + ".png"; }

base::Result<Catalogue> Catalogue::Build(std::string_view environment, const std::filesystem::path& sim_setup,
                                         std::string_view windows_setup) {
  const auto env = channels::LookupEnvironment(environment);
  if (!env) return base::Fail(base::New("unknown environment: " + std::string(environment)));
  Catalogue c;
  const auto& main = env->DefaultAppToInstall;
  // The main app takes its name and ID from the environment, so its slug and paths can differ
  // between environments.
  c.apps_.push_back({main.Name, main.AppId, kMainVersion, "Your work, all in one place", kPublisher, Slug(main.Name)});
  c.apps_.push_back({"Kelvra Calendar", "kelvra.calendar.id", kCalendarVersion, "Plan your days and meetings with ease",
                     kPublisher, "kelvra-calendar", /*setup_program=*/true});
  for (std::size_t i = 0; i < c.apps_.size(); ++i) {
    const OfferedApp& app = c.apps_[i];
    // Each icon is 32 by 32, filled with the app's colour and bordered in white.
    c.served_[IconPath(app)] = {SolidPng(32, IconColour(i), {0xff, 0xff, 0xff}), "image/png"};
    if (app.setup_program) {
      // With no Windows image the setup program is a script that runs `sim_setup`; otherwise it is
      // the image with a trailer built from the app's name, version and publisher appended.
      c.served_[SetupProgramPath(app)] = {
          windows_setup.empty()
              ? SetupScript({.sim_setup = sim_setup, .name = app.name, .version = app.version, .publisher = app.publisher})
              : std::string(windows_setup) + SetupTrailer({app.name, app.version, app.publisher}),
          "application/octet-stream"};
    } else {
      // Packaged apps get one document per entry in kArchitectures, each at its own path.
      for (const char* arch : kArchitectures) c.served_[PackagePath(app, arch)] = {PackageDocument(app, arch), "application/msix"};
    }
  }
  return c;
}

// The std::less<> comparator lets a string_view key be looked up without building a std::string.
const Artifact* Catalogue::Find(std::string_view path) const {
  auto it = served_.find(path);
  return it == served_.end() ? nullptr : &it->second;
}

nlohmann::ordered_json Catalogue::Manifest(std::string_view architecture, std::string_view origin) const {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const OfferedApp& app : apps_) {
    // Setup programs are only stored for x64, so an arm64 manifest leaves them out.
    if (app.setup_program && architecture != "x64") continue;
    const std::string artifact_path = app.setup_program ? SetupProgramPath(app) : PackagePath(app, architecture);
    // Dereferenced without a null check: Build stored an artefact at every path this loop can ask
    // for.
    const Artifact& artifact = *Find(artifact_path);
    const std::string url = std::string(origin) + artifact_path;
    const auto size = static_cast<std::int64_t>(artifact.body.size());
    // The digest is of the stored body, so it matches the bytes served at that path.
    const std::string digest = installer_utils::sha512Base64(platform::Sha512::Of(artifact.body));
    // Each app fills exactly one of the exe or msix triples with URL, size and digest; the zip and
    // msi triples are always empty.
    apps.push_back({
        {"platform", "win32"},
        {"appVersion", app.version},
        {"appIconURL", std::string(origin) + IconPath(app)},
        {"launchUrl", app.slug + "://open"},
        {"appId", app.app_id},
        {"appName", app.name},
        {"appByline", app.byline},
        {"architecture", architecture},
        {"zipDownloadUrl", ""},
        {"zipSize", 0},
        {"zipSha512", ""},
        {"exeDownloadUrl", app.setup_program ? url : ""},
        {"exeSize", app.setup_program ? size : 0},
        {"exeSha512", app.setup_program ? digest : ""},
        {"msiDownloadUrl", ""},
        {"msiSize", 0},
        {"msiSha512", ""},
        {"msixDownloadUrl", app.setup_program ? "" : url},
        {"msixSize", app.setup_program ? 0 : size},
        {"msixSha512", app.setup_program ? "" : digest},
    });
  }
  return {{"title", "Kelvra apps"}, {"type", "supported"}, {"apps", std::move(apps)}};
}

}  // namespace kelvra::kelvra_service

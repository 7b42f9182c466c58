/*
 * Appends and recovers a setup program's install order: a fixed marker line, then name, version
 * and publisher as one JSON object. Reading takes the text after the last marker.
 */
#include "kelvra_service/setup_trailer.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace kelvra::kelvra_service {
namespace {

constexpr std::string_view kMarker = "\n#kelvra-sim-setup install\n";

}  // namespace

std::string SetupTrailer(const LegacyApp& app) {
  const nlohmann::ordered_json order = {{"name", app.name}, {"version", app.version}, {"publisher", app.publisher}};
  return std::string(kMarker) + base::ToJson(order) + "\n";
}

std::optional<LegacyApp> ReadSetupTrailer(std::string_view image) {
  // The last marker wins, so marker bytes earlier in the image are skipped.
  const std::size_t at = image.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad JSON, which the object check below
  // rejects.
  const auto order = nlohmann::json::parse(image.substr(at + kMarker.size()), nullptr, /*allow_exceptions=*/false);
  if (!order.is_object()) return std::nullopt;
  LegacyApp app;
  for (auto [field, key] : {std::pair{&app.name, "name"}, {&app.version, "version"}, {&app.publisher, "publisher"}}) {
    const auto it = order.find(key);
    // A missing, non-string or empty field rejects the whole trailer.
    if (it == order.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return app;
}

}  // namespace kelvra::kelvra_service

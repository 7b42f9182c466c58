/*
 * Turns the text of a faults file into a Faults value, rejecting the whole file on any unknown key
 * or bad value. ParseFaults validates each member as it walks the object; ReadFaults loads the
 * file, caps its size, and turns any read or parse failure into the defaults after a message on
 * standard error.
 */
#include "kelvra_service/faults.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kelvra::kelvra_service {
namespace {

// A file larger than this is not a switch file.
constexpr std::uintmax_t kMaxFaultsBytes = 64 * 1024;

// Rejects floats, strings and negatives alike: 2.5 and -1 both fail, with the key's name in the
// message.
base::Result<std::int64_t> NonNegative(const nlohmann::json& doc, const char* key) {
  const auto& v = doc.at(key);
  if (!v.is_number_integer() || v.get<std::int64_t>() < 0)
    return base::Fail(base::New(std::string(key) + " must be a non-negative integer"));
  return v.get<std::int64_t>();
}

}  // namespace

base::Result<Faults> ParseFaults(std::string_view text) {
  // Parses without exceptions; malformed text yields a discarded value, which is checked next.
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return base::Fail(base::New("not a JSON object"));
  Faults faults;
  for (const auto& [key, value] : doc.items()) {
    if (key == "manifest_503_times") {
      auto n = NonNegative(doc, "manifest_503_times");
      if (!n) return base::Fail(n.error());
      faults.manifest_503_times = *n;
    } else if (key == "artifact_delay_ms") {
      auto n = NonNegative(doc, "artifact_delay_ms");
      if (!n) return base::Fail(n.error());
      faults.artifact_delay = std::chrono::milliseconds(*n);
    } else if (key == "etclient_413_over") {
      auto n = NonNegative(doc, "etclient_413_over");
      if (!n) return base::Fail(n.error());
      faults.etclient_413_over = *n;
    } else if (key == "etclient_status") {
      // Only integers from 100 to 599 pass, so 99 or 600 fail.
      if (!value.is_number_integer() || value.get<std::int64_t>() < 100 || value.get<std::int64_t>() > 599)
        return base::Fail(base::New("etclient_status must be an HTTP status from 100 to 599"));
      faults.etclient_status = value.get<int>();
    } else if (key == "icon_404") {
      if (!value.is_boolean()) return base::Fail(base::New("icon_404 must be true or false"));
      faults.icon_404 = value.get<bool>();
    } else {
      return base::Fail(base::New("unknown switch " + key));
    }
  }
  return faults;
}

Faults ReadFaults(const std::filesystem::path& path) {
  std::error_code ec;
  // An absent file is the normal no-faults case and prints nothing.
  if (!std::filesystem::exists(path, ec)) return {};
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // An oversize or unreadable file leaves `text` empty, which does not parse as JSON, so it is
  // reported and ignored like bad JSON.
  if (!ec && size <= kMaxFaultsBytes && in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  auto faults = ParseFaults(text);
  if (!faults) {
    std::fprintf(stderr, "kelvra-service: ignoring %s: %s\n", path.c_str(), faults.error().message().c_str());
    return {};
  }
  return *faults;
}

}  // namespace kelvra::kelvra_service

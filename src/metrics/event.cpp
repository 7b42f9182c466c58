/*
 * Turns events into the compact JSON objects used for request bodies and offline queue lines, and
 * reads them back from parsed JSON. EncodeEvent always writes device_id, event_type and time, then
 * the optional members only when they are non-empty. DecodeEvent leaves any absent key at the
 * field's default, so an omitted optional member decodes back as the same empty value.
 */
#include "metrics/event.h"

#include "base/json.h"

namespace kelvra::metrics {
namespace {

using nlohmann::json;

void putString(std::string& out, const char* key, const std::string& v) {
  // An empty value writes nothing, and decoding then leaves that field empty as well.
  if (v.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  out += base::JsonQuote(v);
}

}  // namespace

std::string EncodeEvent(const Event& e) {
  std::string out = "{\"device_id\":" + base::JsonQuote(e.DeviceID) + ",\"event_type\":" + base::JsonQuote(e.EventType) +
                    ",\"time\":" + std::to_string(e.Time);
  // Null, a non-object and an empty object are all left out, so an empty object decodes back as
  // null.
  if (e.EventProperties.is_object() && !e.EventProperties.empty()) {
    out += ",\"event_properties\":";
    out += base::ToJson(e.EventProperties);  // keys in ascending byte order
  }
  putString(out, "platform", e.Platform);
  putString(out, "os_name", e.OSName);
  putString(out, "os_version", e.OSVersion);
  putString(out, "app_version", e.AppVersion);
  putString(out, "version_name", e.VersionName);
  putString(out, "language", e.Language);
  putString(out, "device_model", e.DeviceModel);
  putString(out, "insert_id", e.InsertID);
  out += '}';
  return out;
}

base::Result<Event> DecodeEvent(const json& v) {
  // A non-object input, or any present key of the wrong type, fails the whole event; missing keys
  // are simply skipped.
  if (!v.is_object()) return base::Fail(base::JsonTypeMismatch(v, "metrics.event", ""));
  Event e;
  struct {
    const char* key;
    std::string* field;
  } strings[] = {{"device_id", &e.DeviceID},     {"event_type", &e.EventType},   {"platform", &e.Platform},
                 {"os_name", &e.OSName},         {"os_version", &e.OSVersion},   {"app_version", &e.AppVersion},
                 {"version_name", &e.VersionName}, {"language", &e.Language},   {"device_model", &e.DeviceModel},
                 {"insert_id", &e.InsertID}};
  for (const auto& s : strings)
    if (auto it = v.find(s.key); it != v.end())
      if (auto st = base::ReadJsonString(*it, *s.field, std::string("event.") + s.key); !st) return base::Fail(st.error());
  if (auto it = v.find("time"); it != v.end())
    if (auto st = base::ReadJsonInt64(*it, e.Time, "event.time"); !st) return base::Fail(st.error());
  // An explicit null counts as absent, matching what EncodeEvent writes for missing properties.
  if (auto it = v.find("event_properties"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return base::Fail(base::JsonTypeMismatch(*it, "object", "event.event_properties"));
    e.EventProperties = *it;
  }
  return e;
}

std::string EncodeRequestBody(const std::string& api_key, std::span<const Event> events) {
  std::string out = "{\"api_key\":" + base::JsonQuote(api_key) + ",\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A comma goes before every event but the first, so an empty span gives "events":[].
    if (i) out += ',';
    out += EncodeEvent(events[i]);
  }
  out += "]}";
  return out;
}

}  // namespace kelvra::metrics

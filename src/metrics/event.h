// One queued analytics event and its JSON form, as sent to the event endpoint and kept in the
// offline queue file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvra::metrics {

struct Event {
  std::string DeviceID;
  std::string EventType;
  std::int64_t Time = 0;  // Unix milliseconds of the Track call
  nlohmann::json EventProperties;  // an object, or null when absent
  std::string Platform, OSName, OSVersion, AppVersion, VersionName, Language, DeviceModel;
  std::string InsertID;
};

// The event as one compact JSON object, keys in their fixed order, empty members left out.
std::string EncodeEvent(const Event& e);
// An event from a decoded JSON value; a value of the wrong shape is a JSON type error.
base::Result<Event> DecodeEvent(const nlohmann::json& value);
// {"api_key":...,"events":[...]}, compact.
std::string EncodeRequestBody(const std::string& api_key, std::span<const Event> events);

}  // namespace kelvra::metrics

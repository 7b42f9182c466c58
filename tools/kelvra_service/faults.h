// Fault switches of the local service, read from "faults.json" in its state folder on every request,
// so a test can change them while the service runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace kelvra::kelvra_service {

struct Faults {
  std::int64_t manifest_503_times = 0;         // the first N manifest calls since start answer 503
  std::chrono::milliseconds artifact_delay{0};  // artefact bodies trickle out over about this long
  std::optional<std::int64_t> etclient_413_over;  // uploads of more than N events answer 413
  std::optional<int> etclient_status;           // every upload answers this status, nothing recorded
  bool icon_404 = false;                        // every icon answers 404
};

// The switches of a faults.json text; a text that is not such an object is an error.
base::Result<Faults> ParseFaults(std::string_view text);

// The switches in `path`: none when the file is absent; a file that cannot be read or parsed is
// reported on standard error and counts as none.
Faults ReadFaults(const std::filesystem::path& path);

}  // namespace kelvra::kelvra_service

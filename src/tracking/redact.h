// Removes the user's folders from free text before it leaves the machine: the local application
// data folder becomes "<LOCALAPPDATA>" and the profile folder "<USERPROFILE>".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace kelvra::tracking {

// The local application data folder redaction replaces: the host's known folder, else its
// LOCALAPPDATA variable; empty when neither names one.
std::string redactionFolder(const platform::HostFacts& host);

// Fixes the folders that RedactPII(text) replaces, from the host of this process. The program's
// entry calls it once, before anything is tracked; until then nothing is replaced. Safe to call
// from any thread, and again (tests do).
void ConfigureRedaction(const platform::HostFacts& host);

// The text with the configured folders replaced.
std::string RedactPII(std::string_view text);
// The same with the folders this host reports.
std::string RedactPII(std::string_view text, const platform::HostFacts& host);
// The same for a given local application data folder; the profile is the parent of its parent.
std::string RedactPIIWithFolder(std::string_view text, const std::string& local_app_data);

// The four spellings replaced: "\" form, "\" form + "\", "/" form, "/" form + "/".
std::array<std::string, 4> pathVariants(const std::string& path);
// The path without its last element and the separator before it, the drive kept; "\" and "/" both
// separate. Empty when the path has no separator at all.
std::string parentPath(const std::string& path);

}  // namespace kelvra::tracking

// The two decisions taken about one manifest entry before it is shown or installed: whether the
// installer accepts it at all, and what the row offers given what is installed. Both are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "channels/manifest.h"

namespace kelvra::ui {

// True only when the entry is for Windows on x64 or Arm64, names an app, a version and a launch URL
// with a scheme, has no MSI member, and offers exactly one artefact, an MSIX package or a setup
// program, that passes isValidInstallerArtifact.
bool isValidManifestApp(const channels::DesktopInstallerApp& entry);

// An http or https URL with a host, a positive size and a digest that is strict standard base64
// (padded, no stray bits) of exactly 64 bytes.
bool isValidInstallerArtifact(std::string_view url, std::string_view sha512, std::int64_t size);

struct UpgradeDecision {
  bool canUpgrade = false;
  std::string currentVersion;  // canonical when it parses, else as installed; empty when not installed
  std::string nextVersion;     // canonical when it parses, else as in the entry

  bool operator==(const UpgradeDecision&) const = default;
};

// installedVersion is empty when the app is not installed; installKind is "msix", "exe" or empty.
// appName only names the app in the warnings about versions that do not parse.
UpgradeDecision evaluateUpgrade(std::string_view appName, std::string_view installedVersion,
                                std::string_view installKind, const channels::DesktopInstallerApp& entry);

}  // namespace kelvra::ui

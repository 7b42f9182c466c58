// Which Kelvra apps are on this machine: MSIX packages of the current user, listed once and cached
// until invalidated, and legacy setup-program installs, read from the uninstall list on every question.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "windows_utils/package_versions.h"
#include "windows_utils/powershell_runner.h"

namespace kelvra::windows_utils {

// The current user's AppModel package repository; one subkey per package full name.
inline constexpr std::string_view kAppModelPackagesKey =
    "Software\\Classes\\Local "
    "Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

inline constexpr std::string_view kListAppxPackagesScript =
    "Get-AppxPackage | Select-Object Name, Version, InstallLocation | ConvertTo-Json -Compress";

// Manifests are read by at most this many threads at once, the calling thread among them.
inline constexpr unsigned kDisplayNameReaders = 8;

struct InstalledMSIXApp {
  std::string Name;     // display name as users see it; empty when it could not be found
  std::string Version;  // package version cut to three parts; empty when unknown

  bool operator==(const InstalledMSIXApp&) const = default;
};

using MSIXLoader = std::function<std::vector<InstalledMSIXApp>()>;

// None of these questions fails: a key, value, manifest or listing that cannot be read is logged
// where useful and shrinks the answer. Safe to call from several threads at once.
class InstalledApps {
 public:
  InstalledApps(const platform::Registry& registry, const PowerShellRunner& powershell)
      : registry_(registry), powershell_(powershell) {}
  InstalledApps(const InstalledApps&) = delete;
  InstalledApps& operator=(const InstalledApps&) = delete;

  // The app's state, names compared exactly. With both a legacy install and a package present, the
  // older one is reported (see chooseInstall).
  InstallState IsAppInstalledByName(std::string_view name);

  // Drops the cached package list; the next question lists the packages again.
  void InvalidateInstalledMSIXes();

  // A copy of the cached package list, loaded with `loader` when not loaded yet. The lock is held
  // while the loader runs, so concurrent first callers wait for one load. An empty list is cached too.
  std::vector<InstalledMSIXApp> cachedMSIXes(const MSIXLoader& loader);

  // The registry's packages, or PowerShell's listing when the registry yields none.
  std::vector<InstalledMSIXApp> listInstalledMSIXes() const;
  // Packages with a literal display name in the AppModel repository, in enumeration order.
  std::vector<InstalledMSIXApp> listInstalledMSIXesFromRegistry() const;
  // Get-AppxPackage's packages in its order, named from their manifests.
  std::vector<InstalledMSIXApp> listInstalledMSIXesFromPowershell() const;

 private:
  const platform::Registry& registry_;
  const PowerShellRunner& powershell_;

  std::mutex cacheMutex_;  // guards cached_ and loaded_, held while a load runs
  std::vector<InstalledMSIXApp> cached_;
  bool loaded_ = false;
};

}  // namespace kelvra::windows_utils

// The start-up's web-runtime check: the "startup" attempt around it, and its parts on this machine.
#pragma once

#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/web_runtime.h"
#include "tracking/tracking.h"
#include "webview2runtime/webview2runtime.h"
#include "windows_utils/webview2utils.h"

namespace kelvra::ui {

// Runs the check inside the "startup" attempt. False when the runtime cannot be made available: the
// attempt has been finished "failed" with the failure's details, and the program must end with exit
// code 1 without a window. True when it finished "succeeded".
bool ensureWebRuntimeAtStartup(const tracking::Tracker& tracker, const windows_utils::WebRuntimeParts& parts);

// The check's parts on this machine: the host's runtime query and message boxes, and a bootstrapper
// installer over the host's shell, signature check and HTTP client. Without a runtime query (a host
// whose web view is part of the program) there is no installer either.
class MachineWebRuntime {
 public:
  MachineWebRuntime(const platform::HostFacts& host, const platform::WebRuntimeHost& web, std::string uiLocale);
  MachineWebRuntime(const MachineWebRuntime&) = delete;
  MachineWebRuntime& operator=(const MachineWebRuntime&) = delete;

  const windows_utils::WebRuntimeParts& Parts() const { return parts_; }

 private:
  std::optional<webview2runtime::Installer> installer_;
  windows_utils::WebRuntimeParts parts_;
};

}  // namespace kelvra::ui

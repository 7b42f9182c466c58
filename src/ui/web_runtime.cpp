#include "ui/web_runtime.h"

#include "platform/http.h"
#include "tracking/failure.h"

namespace kelvra::ui {

bool ensureWebRuntimeAtStartup(const tracking::Tracker& tracker, const windows_utils::WebRuntimeParts& parts) {
  auto startup = tracker.Start(tracking::StageStartup);
  if (auto runtime = windows_utils::EnsureWebview2IsInstalled(tracker, parts); !runtime) {
    tracker.Finish(startup, tracking::StatusFailed,
                   {tracking::WithDetails(tracking::FailureDetails(runtime.error(), tracking::StageStartup))});
    return false;
  }
  tracker.Finish(startup, tracking::StatusSucceeded);
  return true;
}

MachineWebRuntime::MachineWebRuntime(const platform::HostFacts& host, const platform::WebRuntimeHost& web,
                                     std::string uiLocale) {
  parts_.uiLocale = std::move(uiLocale);
  if (!web.runtime) return;
  installer_.emplace(webview2runtime::Machine{
      .host = &host, .http = platform::NewHttpClient(), .shell = web.shell, .signatures = web.signatures});
  parts_.runtime = web.runtime;
  parts_.installer = &*installer_;
  parts_.dialogs = web.dialogs;
}

}  // namespace kelvra::ui

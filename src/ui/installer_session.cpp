#include "ui/installer_session.h"

#include <cstdio>
#include <cstdlib>

#include "base/context.h"
#include "base/json.h"
#include "base/log.h"
#include "channels/online.h"
#include "config/config.h"
#include "tracking/redact.h"
#include "ui/metrics.h"

namespace kelvra::ui {
namespace {

// The environment's entry with its requests sent to `serviceHost` instead; null when there is no
// entry to start from.
std::shared_ptr<const channels::EnvConfigItem> EntryOnServiceHost(const ServiceParts& parts,
                                                                  const std::string& serviceHost) {
  std::shared_ptr<const channels::EnvConfigItem> entry = parts.envEntry;
  if (!entry) entry = channels::LookupEnvironment(parts.environment.empty() ? config::Environment() : parts.environment);
  if (!entry) return nullptr;
  auto moved = std::make_shared<channels::EnvConfigItem>(*entry);
  moved->BaseApiUrl = serviceHost;
  return moved;
}

// The document with the user's folders taken out of every text in it. Texts are redacted before they
// are escaped: a Windows path in JSON text has its backslashes doubled and would no longer match.
nlohmann::ordered_json Redacted(nlohmann::ordered_json value) {
  if (value.is_string()) return tracking::RedactPII(value.get_ref<const std::string&>());
  if (value.is_structured())
    for (auto& item : value) item = Redacted(std::move(item));
  return value;
}

}  // namespace

void RegisterPageEvents() {
  shell::RegisteredEvents().Register<AppInstallationStatusUpdateEvent>(kAppInstallUpdateEvent);
}

checklist::StatusEmitter LoggedStatusEmitter(std::shared_ptr<shell::EventEmitter> events) {
  return [events = std::move(events)](const AppInstallationStatusUpdateEvent& event) {
    base::log::Info("{} {}", kAppInstallUpdateEvent, base::ToJson(Redacted(nlohmann::ordered_json(event))));
    events->Emit(kAppInstallUpdateEvent, event);
  };
}

InstallerSession::InstallerSession(SessionMachine machine, SessionOptions options)
    : machine_(std::move(machine)), options_(std::move(options)) {
  const platform::HostFacts& host = *machine_.host;
  tracking::ConfigureRedaction(host);  // before anything can be tracked
  if (options_.telemetry) {
    auto cfg = metricsConfig(config::Environment(), host);
    if (!options_.serviceHost.empty()) cfg.BaseURL = "https://" + options_.serviceHost;
    collector_ = newMetricsCollector(std::move(cfg));
    tracker_ = tracking::Tracker::New(collector_, trackerConfig(collector_.get(), host));
  }
  // The interface locale is settled once, here: the error dialog, the page and the manifest request
  // all use this one value for the whole run.
  settings_ = ReadHostSettings(host, *machine_.registry);
}

InstallerSession::~InstallerSession() = default;

int InstallerSession::Run(PageTransport& transport) {
  const base::Status served = Serve(transport);
  if (!served && !transport.ReportFailure(served.error())) {
    // The run broke after its page was shown: nothing more is sent.
    base::log::Fatal("{}", served.error().message());
    return 1;
  }
  DeliverQueuedTelemetry();
  return served ? 0 : 1;
}

base::Status InstallerSession::Serve(PageTransport& transport) {
  ServiceParts parts = machine_.serviceParts(settings_, tracker_);
  if (!options_.serviceHost.empty()) {
    parts.envEntry = EntryOnServiceHost(parts, options_.serviceHost);
    if (!parts.envEntry) return base::Fail(base::New("the environment has no entry to point at another service host"));
  }
  // The service's background work (catalogue tasks, operations, the automatic install) is abandoned
  // when the run ends, never cancelled. A pause still cancels its own operation.
  service_ = std::make_shared<AppInstallService>(std::move(parts));
  bridge_ = std::make_shared<shell::Dispatcher>();
  bridge_->KeepAlive(service_);  // for page calls still running when the run ends
  service_->BindTo(*bridge_);

  auto page = transport.Open(bridge_, service_->WindowTitle());
  if (!page) {
    bridge_->Stop();
    return base::Fail(page.error());
  }
  if (page->window) service_->SetWindow(page->window);
  service_->SetEmitter(LoggedStatusEmitter(page->events));
  if (options_.automaticInstall) service_->StartInstallDefaultAppAtStartup();
  return transport.Run();
}

void InstallerSession::DeliverQueuedTelemetry() {
  if (!collector_) return;
  const auto ctx = base::Context::Background();
  collector_->Flush(ctx);
  collector_->Close(ctx);
}

std::size_t InstallerSession::RunningWork() const {
  return (bridge_ ? bridge_->Running() : 0) + (service_ ? service_->RunningTasks() : 0);
}

int InstallerSession::Exit(int code) {
  if (RunningWork() == 0) return code;
  base::log::Info("Exiting with {} page calls and {} service tasks still running", bridge_->Running(),
                  service_->RunningTasks());
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kelvra::ui

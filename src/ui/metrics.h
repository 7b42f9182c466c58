// The telemetry of one installer run: the collector's construction and state folder, and the fixed
// facts that the collector and the tracker stamp on every event.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "metrics/collector.h"
#include "platform/host.h"
#include "tracking/tracking.h"

namespace kelvra::ui {

// The user's default locale name as the system reports it ("de-DE"); "en-US" when it reports an
// error or an empty name. This is not the negotiated interface locale.
std::string userLocale(const platform::HostFacts& host);

// LOCALAPPDATA (else APPDATA) joined with "KelvraInstaller" and "metrics"; empty when both are empty.
std::string metricsStateDir(const platform::HostFacts& host);

// The collector's configuration for an environment name; an unknown name takes the "prod" entry.
metrics::Config metricsConfig(std::string_view environment, const platform::HostFacts& host);

// The collector for `cfg`, or null (reported in the debug log) when it cannot be made.
std::shared_ptr<metrics::Collector> newMetricsCollector(metrics::Config cfg);

// The tracker's configuration; the identity source is empty without a collector.
tracking::Config trackerConfig(const metrics::Collector* collector, const platform::HostFacts& host);

}  // namespace kelvra::ui

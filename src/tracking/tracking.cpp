#include "tracking/tracking.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "platform/crypto.h"

namespace kelvra::tracking {
namespace {

std::string newUUID() { return platform::RandomHexID(/*uuid_v4=*/true); }

std::string defaultMakeID() { return newUUID(); }  // already 32 hex digits, no dashes

// to - from in whole milliseconds, truncated toward zero; never negative.
std::int64_t elapsedMillis(const TimeStamp& from, const TimeStamp& to) {
  std::chrono::nanoseconds d = (from.mono && to.mono)
                                   ? std::chrono::duration_cast<std::chrono::nanoseconds>(*to.mono - *from.mono)
                                   : std::chrono::duration_cast<std::chrono::nanoseconds>(to.wall - from.wall);
  std::int64_t ms = d.count() / 1'000'000;
  return ms < 0 ? 0 : ms;
}

const std::string& firstString(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

void putString(Properties& m, const char* key, const std::string& v) {
  if (!v.empty()) m[key] = v;
}

void putInt(Properties& m, const char* key, std::int64_t v) {
  if (v != 0) m[key] = v;
}

}  // namespace

TimeStamp StampOf(const base::Clock& clock) { return TimeStamp{clock.WallNow(), clock.Now()}; }

std::string NewID() { return defaultMakeID(); }

Option WithApp(std::shared_ptr<const App> app) {
  return [app = std::move(app)](Attempt& a, Details&) { a.App = app; };
}
Option WithAppOperationID(std::string id) {
  return [id = std::move(id)](Attempt& a, Details&) { a.AppOperationID = id; };
}
Option WithInitiator(Initiator initiator) {
  return [initiator = std::move(initiator)](Attempt& a, Details&) { a.Initiator = initiator; };
}
Option WithInstallationMethod(InstallationMethod method) {
  return [method = std::move(method)](Attempt& a, Details&) { a.InstallationMethod = method; };
}
Option WithDetails(Details details) {
  return [details = std::move(details)](Attempt&, Details& d) { d = details; };
}

struct Tracker::State {
  std::shared_ptr<Emitter> emitter;
  Config cfg;
  std::string sessionID;
  TimeStamp sessionStartedAt;
  std::atomic<bool> didTrackStartup{false};

  TimeStamp now() const {
    if (cfg.Now) return cfg.Now();
    static const std::shared_ptr<base::Clock> system = base::SystemClock();
    return StampOf(*system);
  }
  std::string makeID() const { return cfg.MakeID ? cfg.MakeID() : defaultMakeID(); }

  std::shared_ptr<Attempt> newAttempt(const Stage& stage) const {
    auto a = std::make_shared<Attempt>();
    a->ID = makeID();
    a->Stage = stage;
    a->StartedAt = now();
    return a;
  }

  void emit(const Attempt& attempt, const Status& status, const Details& d) const {
    if (!emitter) return;
    TimeStamp t = now();
    Properties m = Properties::object();
    m["installer_session_id"] = sessionID;
    m["attempt_id"] = attempt.ID;
    m["installer_version"] = cfg.InstallerVersion;
    m["platform"] = "win32";
    m["architecture"] = cfg.Architecture;
    m["os_version"] = cfg.OSVersion;
    m["locale"] = cfg.Locale;
    m["stage"] = attempt.Stage.str();
    m["status"] = status.str();
    m["occurred_at_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.wall.time_since_epoch()).count();
    m["session_elapsed_ms"] = elapsedMillis(sessionStartedAt, t);
    if (status != StatusStarted && attempt.Stage != StageStartup && !attempt.StartedAt.IsZero())
      m["duration_ms"] = elapsedMillis(attempt.StartedAt, t);
    putString(m, "app_operation_id", attempt.AppOperationID);
    if (attempt.App) {
      putString(m, "app_id", attempt.App->ID);
      putString(m, "app_version", attempt.App->Version);
      putString(m, "operation", attempt.App->Operation.str());
    }
    putString(m, "initiator", attempt.Initiator.str());
    putString(m, "installation_method", firstString(d.InstallationMethod.str(), attempt.InstallationMethod.str()));
    putString(m, "fallback_method", d.FallbackMethod.str());
    putString(m, "failure_reason", d.FailureReason.str());
    putString(m, "skip_reason", d.SkipReason);
    putString(m, "error_domain", d.ErrorDomain);
    putString(m, "error_code", d.ErrorCode);
    putInt(m, "http_status_code", d.HTTPStatusCode);
    putInt(m, "expected_bytes", d.ExpectedBytes);
    putInt(m, "actual_bytes", d.ActualBytes);
    putString(m, "actual_sha512", d.ActualSha512);
    putString(m, "error_message", d.ErrorMessage);
    putInt(m, "manifest_app_count", d.ManifestAppCount);
    putInt(m, "invalid_manifest_app_count", d.InvalidManifestAppCount);
    putInt(m, "already_installed_app_count", d.AlreadyInstalledAppCount);
    putString(m, "failed_command", d.FailedCommand);
    putInt(m, "exit_code", d.ExitCode);
    putString(m, "command_output", d.CommandOutput);
    if (attempt.Stage == StageStartup) putString(m, "identity_source", cfg.IdentitySource);
    emitter->Track(std::string(LifecycleEventType), std::move(m));
  }
};

Tracker Tracker::New(std::shared_ptr<Emitter> emitter, Config cfg) {
  Tracker t;
  t.state_ = std::make_shared<State>();
  t.state_->emitter = std::move(emitter);
  t.state_->cfg = std::move(cfg);
  t.state_->sessionID = t.state_->makeID();
  t.state_->sessionStartedAt = t.state_->now();
  return t;
}

const std::string& Tracker::SessionID() const {
  static const std::string none;
  return state_ ? state_->sessionID : none;
}

void Tracker::Track(const std::string& event_type, Properties properties) const {
  if (!state_ || !state_->emitter || event_type.empty()) return;
  state_->emitter->Track(event_type, std::move(properties));
}

void Tracker::TrackStartup() const {
  if (!state_) return;
  bool expected = false;
  if (!state_->didTrackStartup.compare_exchange_strong(expected, true)) return;
  auto a = state_->newAttempt(StageStartup);
  state_->emit(*a, StatusSucceeded, Details{});
}

std::shared_ptr<Attempt> Tracker::Start(const Stage& stage, const std::vector<Option>& options) const {
  if (!state_) {
    auto a = std::make_shared<Attempt>();
    a->Stage = stage;
    return a;
  }
  auto a = state_->newAttempt(stage);
  Details d;
  for (const Option& o : options) o(*a, d);
  state_->emit(*a, StatusStarted, d);
  return a;
}

void Tracker::Finish(const std::shared_ptr<Attempt>& attempt, const Status& status,
                     const std::vector<Option>& options) const {
  if (!state_ || !attempt) return;
  Details d;
  for (const Option& o : options) o(*attempt, d);
  state_->emit(*attempt, status, d);
}

void Tracker::Record(const Stage& stage, const Status& status, const std::vector<Option>& options) const {
  if (!state_) return;
  auto a = state_->newAttempt(stage);
  Details d;
  for (const Option& o : options) o(*a, d);
  state_->emit(*a, status, d);
}

}  // namespace kelvra::tracking

// The lifecycle tracker: turns each unit of the installer's work (an attempt) into
// "desktop_installer_lifecycle" events and hands them to an emitter. It never fails its caller: a
// null tracker, or one without an emitter, records nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace kelvra::tracking {

// A string enumeration: each instantiation is its own type, so a stage is never passed as a status.
template <class Tag>
class StringType {
 public:
  StringType() = default;
  explicit StringType(std::string value) : value_(std::move(value)) {}
  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }
  bool operator==(const StringType&) const = default;

 private:
  std::string value_;
};

using Stage = StringType<struct StageTag>;
using Status = StringType<struct StatusTag>;
using Operation = StringType<struct OperationTag>;
using Initiator = StringType<struct InitiatorTag>;
using InstallationMethod = StringType<struct InstallationMethodTag>;
using FallbackMethod = StringType<struct FallbackMethodTag>;
using FailureReason = StringType<struct FailureReasonTag>;

inline const Stage StageStartup{"startup"};
inline const Stage StageManifest{"manifest"};
inline const Stage StageDownload{"download"};
inline const Stage StageVerification{"verification"};
inline const Stage StageInstallation{"installation"};
inline const Stage StageOpen{"open"};
inline const Stage StageFallback{"fallback"};

inline const Status StatusStarted{"started"};
inline const Status StatusSucceeded{"succeeded"};
inline const Status StatusFailed{"failed"};
inline const Status StatusCancelled{"cancelled"};
inline const Status StatusSkipped{"skipped"};

inline const Operation OperationInstall{"install"};
inline const Operation OperationUpgrade{"upgrade"};

inline const Initiator InitiatorAutomatic{"automatic"};
inline const Initiator InitiatorSingleApp{"single_app"};
inline const Initiator InitiatorAllApps{"all_apps"};

inline const InstallationMethod InstallationMethodAutomatic{"automatic"};

inline const FailureReason FailureReasonHTTPError{"http_error"};
inline const FailureReason FailureReasonTimeout{"timeout"};
inline const FailureReason FailureReasonNetworkUnavailable{"network_unavailable"};
inline const FailureReason FailureReasonHashMismatch{"hash_mismatch"};
inline const FailureReason FailureReasonHashCalculationFailed{"hash_calculation_failed"};
inline const FailureReason FailureReasonArchiveMissing{"archive_missing"};
inline const FailureReason FailureReasonAppBundleMissing{"app_bundle_missing"};
inline const FailureReason FailureReasonDecodingFailed{"decoding_failed"};
inline const FailureReason FailureReasonInternalError{"internal_error"};
inline const FailureReason FailureReasonTemporaryFileError{"temporary_file_error"};
inline const FailureReason FailureReasonLaunchFailed{"launch_failed"};
inline const FailureReason FailureReasonPermissionDenied{"permission_denied"};
inline const FailureReason FailureReasonFileOperationFailed{"file_operation_failed"};
inline const FailureReason FailureReasonUnknown{"unknown"};

inline const std::string SkipReasonAlreadyInstalled = "already_installed";

inline constexpr std::string_view LifecycleEventType = "desktop_installer_lifecycle";

// A moment: the wall-clock reading, and the monotonic reading when the clock has one. Durations use
// the monotonic readings when both ends carry them, so a change of the wall clock does not disturb them.
struct TimeStamp {
  std::chrono::system_clock::time_point wall{};
  std::optional<base::Clock::TimePoint> mono;
  bool IsZero() const { return wall == std::chrono::system_clock::time_point{} && !mono; }
};

// The current moment on a clock, with both readings.
TimeStamp StampOf(const base::Clock& clock);

struct App {
  std::string ID;
  std::string Version;
  tracking::Operation Operation;
};

struct Attempt {
  std::string ID;
  std::string AppOperationID;
  tracking::Stage Stage;
  std::shared_ptr<const tracking::App> App;
  tracking::Initiator Initiator;
  tracking::InstallationMethod InstallationMethod;
  TimeStamp StartedAt;
};

struct Details {
  tracking::InstallationMethod InstallationMethod;
  tracking::FallbackMethod FallbackMethod;
  tracking::FailureReason FailureReason;
  std::string SkipReason;
  std::string ErrorDomain;
  std::string ErrorCode;
  int HTTPStatusCode = 0;
  std::int64_t ExpectedBytes = 0;
  std::int64_t ActualBytes = 0;
  std::string ActualSha512;
  int ManifestAppCount = 0;
  int InvalidManifestAppCount = 0;
  int AlreadyInstalledAppCount = 0;
  std::string ErrorMessage;
  std::string FailedCommand;
  int ExitCode = 0;
  std::string CommandOutput;
};

struct Config {
  std::string InstallerVersion;
  std::string Architecture;
  std::string OSVersion;
  std::string Locale;
  std::string IdentitySource;  // "cache", "generated" or empty
  std::function<TimeStamp()> Now;       // absent: the system clock
  std::function<std::string()> MakeID;  // absent: NewID
};

// An event property map: a JSON object whose keys iterate in ascending byte order.
using Properties = nlohmann::json;

// Receives events. Track may be called from several threads at once.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void Track(const std::string& event_type, Properties properties) = 0;
};

// An option applies to the attempt and the details of one event, in the order given.
using Option = std::function<void(Attempt&, Details&)>;

Option WithApp(std::shared_ptr<const App> app);
Option WithAppOperationID(std::string id);
Option WithInitiator(Initiator initiator);
Option WithInstallationMethod(InstallationMethod method);
// Replaces the whole details of this event with a copy of `details`.
Option WithDetails(Details details);

// A new identifier: 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string NewID();

// A cheap shared handle; a default-constructed Tracker is the null tracker. Safe from many threads.
class Tracker {
 public:
  Tracker() = default;
  static Tracker New(std::shared_ptr<Emitter> emitter, Config cfg);

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& SessionID() const;  // empty on the null tracker

  void Track(const std::string& event_type, Properties properties) const;
  // One "startup" "succeeded" event per tracker, whichever thread calls first.
  void TrackStartup() const;
  // Emits "started" and returns the attempt; on the null tracker an attempt holding only its stage.
  std::shared_ptr<Attempt> Start(const Stage& stage, const std::vector<Option>& options = {}) const;
  void Finish(const std::shared_ptr<Attempt>& attempt, const Status& status,
              const std::vector<Option>& options = {}) const;
  // One terminal event for an outcome without a start of its own.
  void Record(const Stage& stage, const Status& status, const std::vector<Option>& options = {}) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kelvra::tracking

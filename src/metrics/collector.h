// The analytics event collector: Track stamps an event, queues it and mirrors the queue into the
// offline queue file; one background task delivers the queue in batches to "/api/v3/etClient" every
// flush interval, or at once when a batch is full. An event leaves the queue only when the service has
// confirmed the whole batch that held it. Nothing here fails its caller: errors go to the logger.
//
// A null collector is a null pointer; callers that may hold one check it before calling.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "metrics/event.h"
#include "metrics/offline_queue.h"
#include "platform/http.h"
#include "tracking/tracking.h"

namespace kelvra::metrics {

struct DeviceMetadata {
  std::string Platform, OSName, OSVersion, AppVersion, VersionName, Language, DeviceModel;
};

struct Config {
  std::string BaseURL;  // required, scheme included
  std::string DeviceID;  // fixed identifier: no identifier file is read or written
  DeviceMetadata Metadata;
  std::string StateDir;  // empty: nothing is read from or written to disk
  // Receives every reported error, possibly from several threads at once; absent: standard error.
  std::function<void(const base::Error&)> Logger;
  std::shared_ptr<platform::HttpClient> HTTPClient;  // absent: a client with a 10 s limit per request
  int MaxBatchSize = 0;  // <= 0: 25
  std::chrono::nanoseconds FlushInterval{0};  // <= 0: 60 s
  std::string AnalyticsProjectKey;  // sent as api_key; never logged
  std::shared_ptr<base::Clock> Clock;  // absent: the system clock
};

inline constexpr const char* kDeviceIDFileName = "anonymous-device-id";

class Collector final : public tracking::Emitter {
 public:
  // Resolves the device identifier, loads the offline queue and starts the background task.
  static base::Result<std::shared_ptr<Collector>> New(Config cfg);
  // Stops the background task without a last delivery (Close delivers).
  ~Collector() override;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Queues one event; never touches the network. The properties should be a JSON object.
  void Track(const std::string& event_type, tracking::Properties properties) override;
  // Delivers now, in this thread, until the queue is empty or a request fails.
  void Flush(const base::Context& ctx);
  // Stops the background task, waits for it (and a delivery it is running), then delivers once more.
  void Close(const base::Context& ctx);

  const std::string& DeviceID() const { return deviceID_; }
  const std::string& DeviceIDSource() const { return deviceIDSource_; }
  const std::string& URL() const { return url_; }

 private:
  explicit Collector(Config cfg);

  void enqueue(Event e);
  void triggerFlush();
  void run();
  void flush(const base::Context& ctx);
  base::Status send(const base::Context& ctx, std::span<const Event> batch);
  bool stampDeliveryDelayLocked(std::size_t n);
  void resolveDeviceID();
  base::Status persistLocked();
  void removeDeliveredEventsLocked(std::span<const Event> batch);
  void logf(const base::Error& err) const;
  std::int64_t nowMillis() const;

  Config cfg_;
  std::string url_;
  std::string deviceID_, deviceIDSource_;
  std::shared_ptr<platform::HttpClient> httpClient_;
  std::size_t maxBatch_;
  base::Clock::Duration flushInterval_;
  std::shared_ptr<base::Clock> clock_;

  std::mutex flushMu_;  // one delivery at a time; taken before mu_
  std::mutex mu_;       // the queue and every write of the queue file; never held during a request
  std::deque<Event> queue_;
  OfflineQueue queueFile_;

  // The background task's signals: a pending flush (at most one), stop, and done.
  std::mutex sigMu_;
  std::condition_variable_any sigCv_;
  bool flushPending_ = false;
  bool stopped_ = false;
  bool done_ = false;
  std::thread task_;
};

// 32 lower-case hex digits from the secure random source (the nanosecond time in hex if it fails).
std::string newRandomHex();

}  // namespace kelvra::metrics

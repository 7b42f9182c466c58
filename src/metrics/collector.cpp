#include "metrics/collector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "metrics/offline_queue.h"
#include "metrics/state_files.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/state_files.h"

namespace kelvra::metrics {
namespace {

constexpr std::size_t kDefaultMaxBatch = 25;
constexpr auto kDefaultFlushInterval = std::chrono::seconds(60);
constexpr auto kDefaultRequestLimit = std::chrono::seconds(10);
// "a_" and 32 hex digits; a longer file is not an identifier, and reading it all would only cost memory.
constexpr std::size_t kMaxDeviceIDFileBytes = 1024;
// The service answers with a few bytes; a longer 200 reply is not read to its end.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

std::string trimSpace(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// A member of the reply as an int: absent or null reads as 0; anything but an integer is a type error.
base::Result<std::int64_t> replyInt(const nlohmann::json& reply, const char* key) {
  std::int64_t out = 0;
  if (auto it = reply.find(key); it != reply.end())
    if (auto st = base::ReadJsonInt64(*it, out, std::string("responseBody.") + key, "int"); !st) return base::Fail(st.error());
  return out;
}

}  // namespace

std::string newRandomHex() { return platform::RandomHexID(); }

Collector::Collector(Config cfg) : cfg_(std::move(cfg)), queueFile_(cfg_.StateDir) {
  std::string base = cfg_.BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  url_ = base + "/api/v3/etClient";
  httpClient_ = cfg_.HTTPClient ? cfg_.HTTPClient
                                : platform::NewHttpClient({.timeout = std::chrono::milliseconds(kDefaultRequestLimit)});
  maxBatch_ = cfg_.MaxBatchSize > 0 ? static_cast<std::size_t>(cfg_.MaxBatchSize) : kDefaultMaxBatch;
  flushInterval_ = cfg_.FlushInterval > std::chrono::nanoseconds::zero()
                       ? std::chrono::duration_cast<base::Clock::Duration>(cfg_.FlushInterval)
                       : std::chrono::duration_cast<base::Clock::Duration>(kDefaultFlushInterval);
  clock_ = cfg_.Clock ? cfg_.Clock : base::SystemClock();
}

base::Result<std::shared_ptr<Collector>> Collector::New(Config cfg) {
  if (cfg.BaseURL.empty()) return base::Fail(base::New("metrics: BaseURL is required"));
  std::shared_ptr<Collector> c(new Collector(std::move(cfg)));
  c->resolveDeviceID();
  LoadedQueue loaded = c->queueFile_.Load();
  for (const base::Error& e : loaded.errors) c->logf(e);
  // An event from a file this collector did not write may lack an insert_id. Without one it could
  // never be matched to a delivered batch and would be sent on every run; it gets a fresh one.
  for (Event& e : loaded.events)
    if (e.InsertID.empty()) e.InsertID = newRandomHex();
  c->queue_ = std::move(loaded.events);
  c->task_ = std::thread([raw = c.get()] { raw->run(); });
  return c;
}

Collector::~Collector() {
  {
    std::lock_guard g(sigMu_);
    stopped_ = true;
  }
  sigCv_.notify_all();
  if (task_.joinable()) task_.join();
}

void Collector::logf(const base::Error& err) const {
  if (cfg_.Logger)
    cfg_.Logger(err);
  else
    base::log::Standard(err.message());
}

std::int64_t Collector::nowMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->WallNow().time_since_epoch()).count();
}

namespace {

// The identifier in the file at `path`: empty when there is none, an error when it cannot be read.
base::Result<std::string> readDeviceID(const std::string& path) {
  auto tail = platform::ReadFileTail(path, kMaxDeviceIDFileBytes);
  if (!tail) {
    if (auto* n = tail.error().as<platform::ErrnoError>(); n && n->IsNotExist()) return std::string();
    return base::Fail(tail.error());
  }
  if (tail->skipped > 0) return std::string();
  std::string id = trimSpace(tail->data);
  return id.starts_with("a_") ? id : std::string();
}

}  // namespace

void Collector::resolveDeviceID() {
  if (!cfg_.DeviceID.empty()) {
    deviceID_ = cfg_.DeviceID;
    return;
  }
  deviceIDSource_ = "generated";
  if (cfg_.StateDir.empty()) {
    deviceID_ = "a_" + newRandomHex();
    return;
  }
  const std::string path = platform::JoinPath(cfg_.StateDir, kDeviceIDFileName);
  auto cached = readDeviceID(path);
  if (!cached) logf(base::Wrap("metrics: read device id " + path, cached.error()));
  if (cached && !cached->empty()) {
    deviceID_ = *cached;
    deviceIDSource_ = "cache";
    return;
  }
  deviceID_ = "a_" + newRandomHex();  // used for this run even when it cannot be stored
  if (auto st = platform::MakeDirs(cfg_.StateDir); !st) {
    logf(base::Wrap("metrics: create state dir " + cfg_.StateDir, st.error()));
    return;
  }
  auto lock = LockStateDir(cfg_.StateDir);
  if (!lock) {
    logf(base::Wrap("metrics: persist device id " + path, lock.error()));
    return;
  }
  // Another installer sharing the folder may have stored one since the first look.
  if (auto again = readDeviceID(path); again && !again->empty()) {
    deviceID_ = *again;
    deviceIDSource_ = "cache";
    return;
  }
  platform::RemoveLeftoverTemporaries(path);  // of a run that died mid-write; none is writing now
  if (auto st = platform::WriteFileAtomically(path, deviceID_); !st)
    logf(base::Wrap("metrics: persist device id " + path, st.error()));
}

void Collector::Track(const std::string& event_type, tracking::Properties properties) {
  if (event_type.empty()) {
    logf(base::New("metrics: Track called with empty eventType"));
    return;
  }
  const DeviceMetadata& m = cfg_.Metadata;
  Event e{.DeviceID = deviceID_,
          .EventType = event_type,
          .Time = nowMillis(),
          .EventProperties = std::move(properties),
          .Platform = m.Platform,
          .OSName = m.OSName,
          .OSVersion = m.OSVersion,
          .AppVersion = m.AppVersion,
          .VersionName = m.VersionName,
          .Language = m.Language,
          .DeviceModel = m.DeviceModel,
          .InsertID = newRandomHex()};
  enqueue(std::move(e));
}

base::Status Collector::persistLocked() { return queueFile_.Persist(queue_); }

void Collector::enqueue(Event e) {
  std::size_t dropped = 0, length = 0;
  base::Status persisted;
  {
    std::lock_guard g(mu_);
    queue_.push_back(std::move(e));
    if (queue_.size() > kMaxQueuedEvents) {
      dropped = queue_.size() - kMaxQueuedEvents;
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    persisted = queueFile_.Append(queue_.back(), queue_);
    length = queue_.size();
  }
  if (!persisted) logf(persisted.error());
  if (dropped)
    logf(base::New(fmt::format("metrics: offline queue exceeded {} events, dropped {} oldest", kMaxQueuedEvents, dropped)));
  if (length >= maxBatch_) triggerFlush();
}

void Collector::triggerFlush() {
  {
    std::lock_guard g(sigMu_);
    flushPending_ = true;  // a signal already pending absorbs this one
  }
  sigCv_.notify_all();
}

void Collector::run() {
  const base::Context ctx = base::Context::Background(clock_);
  std::unique_lock lk(sigMu_);
  base::Clock::TimePoint next_tick = clock_->Now() + flushInterval_;
  while (!stopped_) {
    ctx.Wait(lk, sigCv_, [&] { return flushPending_ || stopped_; }, next_tick);
    if (stopped_) break;
    const auto now = clock_->Now();
    const bool tick = now >= next_tick;
    if (!flushPending_ && !tick) continue;
    flushPending_ = false;
    // Like a ticker, ticks missed during a long delivery are not made up.
    while (next_tick <= now) next_tick += flushInterval_;
    lk.unlock();
    flush(ctx);
    lk.lock();
  }
  done_ = true;
  lk.unlock();
  sigCv_.notify_all();
}

void Collector::Flush(const base::Context& ctx) { flush(ctx); }

void Collector::Close(const base::Context& ctx) {
  {
    std::unique_lock lk(sigMu_);
    stopped_ = true;
    sigCv_.notify_all();
    sigCv_.wait(lk, [&] { return done_; });
  }
  flush(ctx);
}

bool Collector::stampDeliveryDelayLocked(std::size_t n) {
  const std::int64_t now = nowMillis();
  bool stamped = false;
  for (std::size_t i = 0; i < n; ++i) {
    nlohmann::json& p = queue_[i].EventProperties;
    if (!p.is_object() || p.contains("delivery_delay_ms")) continue;
    auto occurred = p.find("occurred_at_ms");
    if (occurred == p.end() || !occurred->is_number()) continue;
    // In floating point, so a time from a damaged queue file cannot overflow; the result is clamped.
    const double delay = static_cast<double>(now) - std::trunc(occurred->get<double>());
    std::int64_t ms = 0;
    if (delay >= 0x1p63)
      ms = INT64_MAX;
    else if (delay > 0)
      ms = static_cast<std::int64_t>(delay);
    p["delivery_delay_ms"] = ms;
    stamped = true;
  }
  return stamped;
}

void Collector::removeDeliveredEventsLocked(std::span<const Event> batch) {
  std::unordered_set<std::string> delivered;
  for (const Event& e : batch)
    if (!e.InsertID.empty()) delivered.insert(e.InsertID);
  std::erase_if(queue_, [&](const Event& e) { return !e.InsertID.empty() && delivered.contains(e.InsertID); });
}

void Collector::flush(const base::Context& ctx) {
  std::lock_guard delivery(flushMu_);
  for (;;) {
    std::vector<Event> batch;
    base::Status persisted;
    {
      std::lock_guard g(mu_);
      const std::size_t n = std::min(queue_.size(), maxBatch_);
      if (n == 0) return;
      // The delay is stamped once, at the first attempt, and kept in the file for every retry.
      if (stampDeliveryDelayLocked(n)) persisted = persistLocked();
      batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (!persisted) logf(persisted.error());
    if (auto sent = send(ctx, batch); !sent) {
      logf(sent.error());
      return;
    }
    {
      std::lock_guard g(mu_);
      removeDeliveredEventsLocked(batch);
      persisted = persistLocked();
    }
    if (!persisted) logf(persisted.error());
  }
}

base::Status Collector::send(const base::Context& ctx, std::span<const Event> batch) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url_;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = EncodeRequestBody(cfg_.AnalyticsProjectKey, batch);

  // Only a 200 reply is kept; any other body is read (no further than the same limit) and discarded.
  auto reply = httpClient_->FetchLimited(
      ctx, req, platform::BodyLimit{.max_bytes = kMaxReplyBytes, .keep = [](int status) { return status == 200; }});
  if (!reply) return base::Fail(base::Wrap("metrics: POST " + url_, reply.error()));
  const int status = reply->head.status;
  // A 200 reply whose body failed cannot confirm anything; any other body was only being discarded.
  if (status == 200 && reply->cut)
    return base::Fail(base::Wrap("metrics: decode etClient response",
                                 base::New(fmt::format("reply longer than {} bytes", kMaxReplyBytes))));
  if (status == 200 && !reply->read) return base::Fail(base::Wrap("metrics: decode etClient response", reply->read.error()));

  const std::size_t k = batch.size();
  if (status == 413 && k > 1) {
    const std::size_t half = k / 2;
    if (auto first = send(ctx, batch.first(half)); !first) return first;
    return send(ctx, batch.subspan(half));
  }
  if (status != 200) return base::Fail(base::New(fmt::format("metrics: etClient returned status {}", status)));

  auto parsed = base::ParseJson(reply->body);
  if (!parsed) return base::Fail(base::Wrap("metrics: decode etClient response", parsed.error()));
  if (!parsed->is_object())
    return base::Fail(base::Wrap("metrics: decode etClient response",
                                 base::JsonTypeMismatch(*parsed, "metrics.responseBody", "")));
  auto code = replyInt(*parsed, "code");
  if (!code) return base::Fail(base::Wrap("metrics: decode etClient response", code.error()));
  auto ingested = replyInt(*parsed, "events_ingested");
  if (!ingested) return base::Fail(base::Wrap("metrics: decode etClient response", ingested.error()));
  if (*code != 200) return base::Fail(base::New(fmt::format("metrics: etClient response code {}", *code)));
  if (*ingested != static_cast<std::int64_t>(k))
    return base::Fail(base::New(fmt::format("metrics: etClient ingested {} of {} events", *ingested, k)));
  return {};
}

}  // namespace kelvra::metrics

// Captures the debug log (or the standard log) for the life of one test, then sends it to standard
// error again.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace kelvra::testing {

class CapturedLog {
 public:
  enum class Which { kDebug, kStandard };
  explicit CapturedLog(Which which = Which::kDebug) : which_(which), sink_(std::make_shared<Sink>()) {
    set(sink_);
  }
  ~CapturedLog() { set(std::make_shared<StderrSink>()); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> Records() const {
    std::lock_guard lk(sink_->mu);
    return sink_->records;
  }
  // The one record that holds `text`, or a note that there is none or several.
  std::string RecordWith(std::string_view text) const {
    std::string found = "<no record holds: " + std::string(text) + ">";
    int n = 0;
    for (const auto& r : Records())
      if (r.find(text) != std::string::npos) found = r, ++n;
    return n > 1 ? "<" + std::to_string(n) + " records hold: " + std::string(text) + ">" : found;
  }
  // True when some record holds `text`.
  bool Contains(std::string_view text) const {
    for (const auto& r : Records())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Sink final : base::log::Writer {
    base::Result<std::size_t> Write(std::string_view record) override {
      std::lock_guard lk(mu);
      records.emplace_back(record);
      return record.size();
    }
    mutable std::mutex mu;
    std::vector<std::string> records;
  };
  struct StderrSink final : base::log::Writer {
    base::Result<std::size_t> Write(std::string_view record) override {
      return std::fwrite(record.data(), 1, record.size(), stderr);
    }
  };
  void set(std::shared_ptr<base::log::Writer> writer) {
    if (which_ == Which::kDebug)
      base::log::SetWriter(std::move(writer));
    else
      base::log::SetStandardWriter(std::move(writer));
  }
  Which which_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace kelvra::testing

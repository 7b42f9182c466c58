// The two logs. The debug log is one process-wide levelled logger: records below INFO are dropped and
// each record "LEVEL file.cpp:LINE message\n" reaches the writer in one call, serialised. The standard
// log writes plain lines to standard error (retry notices, cache housekeeping). In both, control
// characters of the message (line breaks among them) are written as escapes such as \n and \x1b, so
// outside text in a message can never start a record of its own.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "base/error.h"

namespace kelvra::base::log {

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };
std::string_view LevelName(Level level);

class Writer {
 public:
  virtual ~Writer() = default;
  // Returns the byte count written, or why the record was lost.
  virtual Result<std::size_t> Write(std::string_view record) = 0;
};

// Where debug-log records go; standard error until redirected. The writer must outlive its use.
void SetWriter(std::shared_ptr<Writer> writer);
// Where the standard log goes; standard error unless a test captures it.
void SetStandardWriter(std::shared_ptr<Writer> writer);

void Record(Level level, const std::source_location& where, std::string_view message);
void Standard(std::string_view line);

template <class... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  std::source_location where;
  template <class S>
  consteval FormatAt(const S& s, std::source_location w = std::source_location::current())
      : format(s), where(w) {}
};

template <class... Args>
void Debug(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Record(Level::kDebug, f.where, fmt::format(f.format, std::forward<Args>(args)...));
}
template <class... Args>
void Info(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Record(Level::kInfo, f.where, fmt::format(f.format, std::forward<Args>(args)...));
}
template <class... Args>
void Warn(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Record(Level::kWarn, f.where, fmt::format(f.format, std::forward<Args>(args)...));
}
template <class... Args>
void Error(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Record(Level::kError, f.where, fmt::format(f.format, std::forward<Args>(args)...));
}
template <class... Args>
void Fatal(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
  Record(Level::kFatal, f.where, fmt::format(f.format, std::forward<Args>(args)...));
}
template <class... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Standard(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace kelvra::base::log

#include "base/log.h"

#include <cstdio>
#include <mutex>

namespace kelvra::base::log {
namespace {

class StderrWriter final : public Writer {
 public:
  Result<std::size_t> Write(std::string_view record) override {
    std::size_t n = std::fwrite(record.data(), 1, record.size(), stderr);
    std::fflush(stderr);
    return n;
  }
};

struct Sinks {
  std::mutex mu;  // serialises records and writer changes
  std::shared_ptr<Writer> debug = std::make_shared<StderrWriter>();
  std::shared_ptr<Writer> standard = debug;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

std::string_view ShortFile(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
    case Level::kFatal: return "FATAL";
  }
  return "?";
}

void SetWriter(std::shared_ptr<Writer> writer) {
  std::lock_guard g(sinks().mu);
  sinks().debug = std::move(writer);
}

void SetStandardWriter(std::shared_ptr<Writer> writer) {
  std::lock_guard g(sinks().mu);
  sinks().standard = std::move(writer);
}

void Record(Level level, const std::source_location& where, std::string_view message) {
  if (level < Level::kInfo) return;
  std::string record = fmt::format("{} {}:{} {}\n", LevelName(level), ShortFile(where.file_name()),
                                   where.line(), message);
  std::lock_guard g(sinks().mu);
  (void)sinks().debug->Write(record);
}

void Standard(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard g(sinks().mu);
  (void)sinks().standard->Write(text);
}

}  // namespace kelvra::base::log

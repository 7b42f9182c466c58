#include "metrics/offline_queue.h"

#include <filesystem>
#include <sstream>

#include "base/json.h"
#include "metrics/state_files.h"
#include "platform/errors.h"

namespace kelvra::metrics {

std::string QueueFilePath(const std::string& state_dir) {
  return (std::filesystem::path(state_dir) / kQueueFileName).string();
}

LoadedQueue LoadQueue(const std::string& state_dir) {
  LoadedQueue out;
  if (state_dir.empty()) return out;
  const std::string path = QueueFilePath(state_dir);
  auto text = ReadWholeFile(path);
  if (!text) {
    auto* pe = text.error().as<platform::ErrnoError>();
    if (!(pe && pe->IsNotExist()))
      out.errors.push_back(base::Wrap("metrics: open offline queue " + path, text.error()));
    return out;
  }
  // Consecutive JSON values separated by any white space, up to the first damaged one.
  std::istringstream in(std::move(*text));
  for (;;) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) break;
    nlohmann::json value;
    base::Error err;
    try {
      in >> value;
    } catch (const nlohmann::json::parse_error& e) {
      err = base::Make<base::JsonSyntaxError>(e.what(), e.byte);
    }
    if (!err) {
      auto ev = DecodeEvent(value);
      if (ev) {
        out.events.push_back(std::move(*ev));
        // Only the newest are kept, so an oversized file never holds more than that in memory.
        if (out.events.size() > kMaxQueuedEvents) out.events.pop_front();
        continue;
      }
      err = ev.error();
    }
    out.errors.push_back(base::Wrap("metrics: decode offline queue " + path, err));
    break;
  }
  return out;
}

base::Error PersistQueue(const std::string& state_dir, const std::deque<Event>& events) {
  if (state_dir.empty()) return {};
  if (auto st = MakeDirs(state_dir); !st) return base::Wrap("metrics: create state dir " + state_dir, st.error());
  std::string text;
  for (const Event& e : events) {
    text += EncodeEvent(e);
    text += '\n';
  }
  const std::string path = QueueFilePath(state_dir);
  const std::string tmp = path + ".tmp";
  if (auto st = WritePrivateFile(tmp, text); !st) return base::Wrap("metrics: write offline queue " + tmp, st.error());
  if (auto st = ReplaceFile(tmp, path); !st) return base::Wrap("metrics: replace offline queue " + path, st.error());
  return {};
}

}  // namespace kelvra::metrics

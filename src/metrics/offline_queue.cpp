#include "metrics/offline_queue.h"

#include <fmt/format.h>

#include "base/json.h"
#include "platform/errors.h"
#include "platform/state_files.h"

namespace kelvra::metrics {
namespace {

// Appends the events of `text`, one per line, up to the first damaged line, keeping only the newest
// kMaxQueuedEvents. Returns the damage, or no error.
base::Status parseLines(std::string_view text, std::deque<Event>& events) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // Through the common parser: it bounds the nesting, which a hand-made line could make deep
    // enough to overflow the stack when the event is copied.
    auto value = base::ParseJson(line);
    if (!value) return base::Fail(value.error());
    auto event = DecodeEvent(*value);
    if (!event) return base::Fail(event.error());
    events.push_back(std::move(*event));
    if (events.size() > kMaxQueuedEvents) events.pop_front();
  }
  return {};
}

// The file's text from its first complete line when only its end was read.
std::string_view wholeLines(const platform::FileTail& tail) {
  std::string_view text = tail.data;
  if (tail.skipped == 0) return text;
  const std::size_t first_end = text.find('\n');
  return first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
}

}  // namespace

std::string QueueFilePath(const std::string& state_dir) { return platform::JoinPath(state_dir, kQueueFileName); }

LoadedQueue LoadQueue(const std::string& state_dir) {
  LoadedQueue out;
  if (state_dir.empty()) return out;
  const std::string path = QueueFilePath(state_dir);
  auto tail = platform::ReadFileTail(path, kMaxQueueFileBytes);
  if (!tail) {
    auto* pe = tail.error().as<platform::ErrnoError>();
    if (!(pe && pe->IsNotExist()))
      out.errors.push_back(base::Wrap("metrics: open offline queue " + path, tail.error()));
    return out;
  }
  if (tail->skipped > 0)
    out.errors.push_back(base::Wrap(
        "metrics: decode offline queue " + path,
        base::New(fmt::format("file of {} bytes is over the {} byte limit; only the events in its last {} bytes were read",
                              tail->skipped + tail->data.size(), kMaxQueueFileBytes, kMaxQueueFileBytes))));
  if (auto st = parseLines(wholeLines(*tail), out.events); !st)
    out.errors.push_back(base::Wrap("metrics: decode offline queue " + path, st.error()));
  return out;
}

LoadedQueue OfflineQueue::Load() {
  LoadedQueue loaded = LoadQueue(dir_);
  for (const Event& e : loaded.events)
    if (!e.InsertID.empty()) mine_.insert(e.InsertID);
  return loaded;
}

base::Status OfflineQueue::Persist(const std::deque<Event>& events) {
  if (dir_.empty()) return {};
  if (auto st = platform::MakeDirs(dir_); !st) return base::Fail(base::Wrap("metrics: create state dir " + dir_, st.error()));
  auto lock = LockStateDir(dir_, lockWait_);
  if (!lock) return base::Fail(lock.error());
  const std::string path = QueueFilePath(dir_);
  platform::RemoveLeftoverTemporaries(path);  // of writers that died mid-write; none is writing now

  std::unordered_set<std::string> ours;
  for (const Event& e : events)
    if (!e.InsertID.empty()) ours.insert(e.InsertID);
  // The other writers' events. An event without an insert id is some writer's own after loading
  // (it gets one then), and damage was reported when the file was loaded: both are left out.
  std::deque<Event> others;
  if (auto tail = platform::ReadFileTail(path, kMaxQueueFileBytes)) (void)parseLines(wholeLines(*tail), others);
  std::erase_if(others, [&](const Event& e) {
    return e.InsertID.empty() || mine_.contains(e.InsertID) || ours.contains(e.InsertID);
  });

  // Merged by time; each writer's events keep their own order.
  std::vector<const Event*> merged;
  merged.reserve(others.size() + events.size());
  auto o = others.begin();
  auto m = events.begin();
  while (o != others.end() || m != events.end()) {
    if (m == events.end() || (o != others.end() && o->Time < m->Time))
      merged.push_back(&*o++);
    else
      merged.push_back(&*m++);
  }
  const std::size_t first = merged.size() > kMaxQueuedEvents ? merged.size() - kMaxQueuedEvents : 0;
  std::string text;
  for (std::size_t i = first; i < merged.size(); ++i) {
    text += EncodeEvent(*merged[i]);
    text += '\n';
  }

  // Until the file is replaced, every event this writer ever put there may still be in it.
  mine_.insert(ours.begin(), ours.end());
  auto file = platform::AtomicFile::Create(path);
  if (!file) {
    auto* pe = file.error().as<platform::PathError>();
    return base::Fail(base::Wrap("metrics: write offline queue " + (pe ? pe->Path() : path), file.error()));
  }
  if (auto st = file->Write(text); !st)
    return base::Fail(base::Wrap("metrics: write offline queue " + file->TempPath(), st.error()));
  if (auto st = file->Commit(); !st) return base::Fail(base::Wrap("metrics: replace offline queue " + path, st.error()));
  mine_ = std::move(ours);
  return {};
}

}  // namespace kelvra::metrics

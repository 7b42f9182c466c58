#include "metrics/offline_queue.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/json.h"
#include "platform/appendable_file.h"
#include "platform/errors.h"
#include "platform/state_files.h"

namespace kelvra::metrics {
namespace {

// Appends the events of `text`, one per line, up to the first damaged line, keeping only the newest
// `keep`; the insert ids of the older ones left out go to `dropped`. Returns the damage, or no error.
base::Status parseLines(std::string_view text, std::deque<Event>& events, std::size_t keep,
                        std::vector<std::string>* dropped = nullptr) {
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
    if (events.size() > keep) {
      if (dropped) dropped->push_back(std::move(events.front().InsertID));
      events.pop_front();
    }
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

// LoadQueue; the insert ids of the events beyond the bound, read but not kept, go to `dropped`.
LoadedQueue loadQueue(const std::string& state_dir, std::vector<std::string>& dropped) {
  LoadedQueue out;
  if (state_dir.empty()) return out;
  const std::string path = QueueFilePath(state_dir);
  auto tail = platform::ReadFileTail(path, kMaxQueueFileBytes);
  if (!tail) {
    auto* pe = tail.error().as<platform::ErrnoError>();
    if (!(pe && pe->IsNotExist()))
      out.errors.push_back(base::Wrap("metrics: open offline queue " + path, tail.error()));
    out.whole = out.errors.empty();
    return out;
  }
  if (tail->skipped > 0)
    out.errors.push_back(base::Wrap(
        "metrics: decode offline queue " + path,
        base::New(fmt::format("file of {} bytes is over the {} byte limit; only the events in its last {} bytes were read",
                              tail->skipped + tail->data.size(), kMaxQueueFileBytes, kMaxQueueFileBytes))));
  // A torn last line (a writer that died mid-line, or a cut file) is damage like any other: the
  // events before it are kept and it is reported.
  if (auto st = parseLines(wholeLines(*tail), out.events, kMaxQueuedEvents, &dropped); !st)
    out.errors.push_back(base::Wrap("metrics: decode offline queue " + path, st.error()));
  out.whole = out.errors.empty() && dropped.empty() && (tail->data.empty() || tail->data.back() == '\n') &&
              std::ranges::none_of(out.events, [](const Event& e) { return e.InsertID.empty(); });
  return out;
}

}  // namespace

std::string QueueFilePath(const std::string& state_dir) { return platform::JoinPath(state_dir, kQueueFileName); }

LoadedQueue LoadQueue(const std::string& state_dir) {
  std::vector<std::string> dropped;
  return loadQueue(state_dir, dropped);
}

LoadedQueue OfflineQueue::Load() {
  // Every event in the file counts as this writer's, those beyond the bound too: a rewrite must
  // not take them for another writer's and keep them.
  std::vector<std::string> dropped;
  LoadedQueue loaded = loadQueue(dir_, dropped);
  for (const Event& e : loaded.events)
    if (!e.InsertID.empty()) mine_.insert(e.InsertID);
  for (std::string& id : dropped)
    if (!id.empty()) mine_.insert(std::move(id));
  rewriteNext_ = !loaded.whole;
  appended_ = 0;
  return loaded;
}

base::Status OfflineQueue::Append(const Event& event, const std::deque<Event>& queue) {
  if (dir_.empty()) return {};
  if (rewriteNext_ || appended_ >= kMaxQueuedEvents) return Persist(queue);
  if (auto st = platform::MakeDirs(dir_); !st) {
    rewriteNext_ = true;
    return base::Fail(base::Wrap("metrics: create state dir " + dir_, st.error()));
  }
  auto lock = LockStateDir(dir_, lockWait_);
  if (!lock) {
    rewriteNext_ = true;
    return base::Fail(lock.error());
  }
  const std::string path = QueueFilePath(dir_);
  {
    auto file = platform::AppendableFile::OpenExisting(path);
    // A file that is gone, cannot be read or ends in a torn line (its writer died mid-line) is
    // written whole: a line added after a torn one would be lost with it at the next load.
    bool extendable = false;
    if (file)
      if (auto last = file->LastByte()) extendable = !*last || **last == '\n';
    if (extendable) {
      if (!event.InsertID.empty()) mine_.insert(event.InsertID);  // the file may hold it from here on
      std::string line = EncodeEvent(event);
      line += '\n';
      if (auto st = file->Append(line); !st) {
        rewriteNext_ = true;
        return base::Fail(base::Wrap("metrics: write offline queue " + path, st.error()));
      }
      ++appended_;
      return {};
    }
  }  // closed before a rewrite replaces it
  return rewriteLocked(queue);
}

base::Status OfflineQueue::Persist(const std::deque<Event>& events) {
  if (dir_.empty()) return {};
  rewriteNext_ = true;  // until a rewrite succeeds
  if (auto st = platform::MakeDirs(dir_); !st) return base::Fail(base::Wrap("metrics: create state dir " + dir_, st.error()));
  auto lock = LockStateDir(dir_, lockWait_);
  if (!lock) return base::Fail(lock.error());
  return rewriteLocked(events);
}

base::Status OfflineQueue::rewriteLocked(const std::deque<Event>& events) {
  rewriteNext_ = true;
  const std::string path = QueueFilePath(dir_);
  platform::RemoveLeftoverTemporaries(path);  // of writers that died mid-write; none is writing now

  std::unordered_set<std::string> ours;
  for (const Event& e : events)
    if (!e.InsertID.empty()) ours.insert(e.InsertID);
  // The other writers' events. An event without an insert id is some writer's own after loading
  // (it gets one then), and damage was reported when the file was loaded: both are left out. Every
  // line is read: lines added since the last rewrite may put more than the bound in the file, and
  // another writer's events may be older than all of them.
  std::deque<Event> others;
  if (auto tail = platform::ReadFileTail(path, kMaxQueueFileBytes))
    (void)parseLines(wholeLines(*tail), others, SIZE_MAX);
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
  rewriteNext_ = false;
  appended_ = 0;
  return {};
}

}  // namespace kelvra::metrics

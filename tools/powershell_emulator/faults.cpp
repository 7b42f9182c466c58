#include "faults.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/json.h"
#include "file_lock.h"

namespace kelvra::powershell_emulator {
namespace {

constexpr std::size_t kMaxFaultsFile = 1 << 20;

base::Error Malformed(std::string_view section, std::string_view what) {
  return base::New("faults section \"" + std::string(section) + "\": " + std::string(what));
}

// A whole number in [min, max] from member `name`, or `fallback` when it is absent.
base::Result<long long> Number(const nlohmann::json& s, std::string_view section, const char* name, long long fallback,
                               long long min, long long max) {
  auto it = s.find(name);
  if (it == s.end()) return fallback;
  if (!it->is_number_integer() || it->get<long long>() < min || it->get<long long>() > max)
    return base::Fail(Malformed(section, std::string(name) + " must be a whole number from " + std::to_string(min) +
                                             " to " + std::to_string(max)));
  return it->get<long long>();
}

base::Status ReadPlan(const nlohmann::json& s, std::string_view section, FaultPlan& plan) {
  if (!s.is_object()) return base::Fail(Malformed(section, "not an object"));
  auto exit_code = Number(s, section, "exit_code", 1, 1, 255);
  auto slow = Number(s, section, "slow_ms", 0, 0, 600000);
  auto heartbeat = Number(s, section, "heartbeat_ms", 6000, 1, 600000);
  for (const auto* r : {&exit_code, &slow, &heartbeat})
    if (!*r) return base::Fail(r->error());
  plan.exit_code = static_cast<int>(*exit_code);
  plan.slow = std::chrono::milliseconds(*slow);
  plan.heartbeat = std::chrono::milliseconds(*heartbeat);
  if (auto it = s.find("stall"); it != s.end()) {
    if (!it->is_boolean()) return base::Fail(Malformed(section, "stall must be true or false"));
    plan.stall = it->get<bool>();
  }
  if (auto it = s.find("refuse"); it != s.end()) {
    if (!it->is_array()) return base::Fail(Malformed(section, "refuse must be an array of texts"));
    for (const auto& text : *it) {
      if (!text.is_string() || text.get_ref<const std::string&>().empty())
        return base::Fail(Malformed(section, "refuse must be an array of non-empty texts"));
      plan.refuse.push_back(text.get<std::string>());
    }
  }
  return {};
}

}  // namespace

std::string_view FaultPlan::RefusedBy(std::string_view target) const {
  for (const auto& text : refuse)
    if (target.find(text) != std::string_view::npos) return text;
  return {};
}

base::Result<FaultPlan> TakeFaultPlan(std::string_view section) {
  FaultPlan plan;
  const char* path_env = std::getenv(kFaultsVariable);
  if (!path_env || !*path_env) return plan;
  const std::string path = path_env;
  auto lock = FileLock::Acquire(path + ".lock");
  if (!lock) return base::Fail(base::Wrap("faults file", lock.error()));
  auto text = ReadWholeFile(path, kMaxFaultsFile);
  if (!text) return base::Fail(base::Wrap("faults file", text.error()));
  auto root = base::ParseJson(*text);
  if (!root) return base::Fail(base::Wrap("faults file " + path, root.error()));
  if (!root->is_object()) return base::Fail(base::New("faults file " + path + ": not a JSON object"));
  auto it = root->find(section);
  if (it == root->end()) return plan;
  if (auto read = ReadPlan(*it, section, plan); !read) return base::Fail(read.error());
  auto fail_times = Number(*it, section, "fail_times", 0, 0, 1000000);
  if (!fail_times) return base::Fail(fail_times.error());
  if (*fail_times == 0) return plan;
  // This run uses up one failure; the file says so before the run goes wrong.
  (*it)["fail_times"] = *fail_times - 1;
  if (auto saved = WriteFileAtomically(path, root->dump(2) + "\n"); !saved)
    return base::Fail(base::Wrap("faults file", saved.error()));
  plan.fail = true;
  return plan;
}

void StallForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace kelvra::powershell_emulator

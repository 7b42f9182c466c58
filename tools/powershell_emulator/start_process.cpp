/*
 * Handles Start-Process by taking the "start" fault plan, which may stall, delay, fail with an
 * injected exit code or refuse the target, and otherwise appending the target as one JSON-quoted
 * line to a record file. Appends are serialized through a FileLock on "<record>.lock", so
 * concurrent emulator runs each add whole lines.
 */
#include "start_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "faults.h"
#include "file_lock.h"
#include "package_store.h"
#include "platform/errors.h"

namespace kelvra::powershell_emulator {
namespace {

base::Result<std::string> RecordPath() {
  // An empty variable counts as unset and falls back to the registry's folder.
  if (const char* path = std::getenv(kStartedVariable); path && *path) return std::string(path);
  auto registry = SimRegistryPath();
  if (!registry) return base::Fail(base::Wrap(std::string(kStartedVariable) + " is not set", registry.error()));
  // absolute() keeps parent_path from being empty when the registry path is a bare file name.
  return (std::filesystem::absolute(*registry).parent_path() / "started-uris.txt").string();
}

base::Status Record(std::string_view target) {
  auto path = RecordPath();
  if (!path) return base::Fail(path.error());
  // Invalid UTF-8 would come back as U+FFFD; a decoded command never holds any.
  const std::string line = base::JsonQuote(target) + "\n";
  auto lock = FileLock::Acquire(*path + ".lock");
  if (!lock) return base::Fail(lock.error());
  // Binary mode writes "\n" untranslated; app mode appends after earlier records.
  std::ofstream out(*path, std::ios::binary | std::ios::app);
  if (!out) return base::Fail(platform::PathErrorFromErrno("open", *path, errno));
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (!out.flush()) return base::Fail(platform::PathErrorFromErrno("write", *path, errno));
  return {};
}

}  // namespace

int RunStartProcess(std::string_view target) {
  auto plan = TakeFaultPlan("start");
  if (!plan) {
    std::fprintf(stderr, "Start-Process : %s\n", plan.error().message().c_str());
    return 1;
  }
  // A stall happens only when the plan both fails and stalls.
  if (plan->fail && plan->stall) StallForever();
  // The delay comes before the failure check, so a failure can also be slow.
  if (plan->slow.count() > 0) std::this_thread::sleep_for(plan->slow);
  if (plan->fail) {
    std::fprintf(stderr, "Start-Process : This command cannot be run due to the error: The system cannot find the "
                         "file specified (injected fault).\n");
    return plan->exit_code;
  }
  // A refusal exits with 1, not the plan's exit code.
  if (auto refused = plan->RefusedBy(target); !refused.empty()) {
    std::fprintf(stderr, "Start-Process : This command cannot be run due to the error: Access is denied "
                         "(refused: \"%s\").\n", std::string(refused).c_str());
    return 1;
  }
  if (auto recorded = Record(target); !recorded) {
    std::fprintf(stderr, "Start-Process : %s\n", recorded.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kelvra::powershell_emulator

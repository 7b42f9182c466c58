/*
 * Keeps one shared operation pointer per app name behind a single mutex; every method takes that
 * lock, so the read, test and write in CompareAndSwap cannot interleave with Store or another
 * swap.
 */
#include "checklist/operation_map.h"

namespace kelvra::checklist {

std::shared_ptr<appOperation> OperationMap::Load(std::string_view appName) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(appName);
  // Null both when the app has no key and when its key holds a finished, null value; HasEntry
  // tells these apart.
  return it == entries_.end() ? nullptr : it->second;
}

bool OperationMap::HasEntry(std::string_view appName) const {
  std::lock_guard lock(mu_);
  return entries_.find(appName) != entries_.end();
}

void OperationMap::Store(const std::string& appName, std::shared_ptr<appOperation> operation) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(appName, std::move(operation));
}

bool OperationMap::CompareAndSwap(const std::string& appName, const std::shared_ptr<appOperation>& expected,
                                  std::shared_ptr<appOperation> desired) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(appName);
  // A missing key counts as null, so an expected null matches an absent app and a finished one
  // alike, and the swap then inserts the key.
  const std::shared_ptr<appOperation> current = it == entries_.end() ? nullptr : it->second;
  if (current != expected) return false;
  entries_.insert_or_assign(appName, std::move(desired));
  return true;
}

}  // namespace kelvra::checklist

// One running operation per app: the map from app name to the app's running operation. A finished
// operation leaves its key with no value; keys are never removed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvra::checklist {

// One running app operation: cancelling it pauses the operation.
struct appOperation {
  std::function<void()> cancel;
};

class OperationMap {
 public:
  // The app's running operation, or null.
  std::shared_ptr<appOperation> Load(std::string_view appName) const;
  // Whether the app has an entry at all, running or finished.
  bool HasEntry(std::string_view appName) const;
  void Store(const std::string& appName, std::shared_ptr<appOperation> operation);
  // Replaces the app's value with `desired` only when it is `expected` (by identity); false otherwise.
  bool CompareAndSwap(const std::string& appName, const std::shared_ptr<appOperation>& expected,
                      std::shared_ptr<appOperation> desired);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<appOperation>, std::less<>> entries_;
};

}  // namespace kelvra::checklist

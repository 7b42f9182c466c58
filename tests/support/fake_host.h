// Host facts a test sets field by field, so nothing depends on the machine running the test.
// Every answer is read from a public field; Getenv answers from `env` and counts its calls.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/host.h"

namespace kelvra::testing {

class FakeHost : public platform::HostFacts {
 public:
  base::Result<platform::Machine> machine = platform::Machine::kAmd64;
  platform::OsVersion version{10, 0, 22631};
  base::Result<std::string> local_app_data = std::string();
  std::map<std::string, std::string, std::less<>> env;
  base::Result<std::vector<std::string>> ui_languages = base::Fail(base::New("no UI languages"));
  base::Result<std::string> user_locale = base::Fail(base::New("no user locale"));
  base::Result<std::string> system_locale = base::Fail(base::New("no system locale"));
  mutable std::atomic<int> getenv_calls{0};

  base::Result<platform::Machine> NativeMachine() const override { return machine; }
  platform::OsVersion Version() const override { return version; }
  base::Result<std::string> LocalAppDataFolder() const override { return local_app_data; }
  std::string Getenv(const std::string& name) const override {
    ++getenv_calls;
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  base::Result<std::vector<std::string>> PreferredUILanguages() const override { return ui_languages; }
  base::Result<std::string> UserDefaultLocaleName() const override { return user_locale; }
  base::Result<std::string> SystemDefaultLocaleName() const override { return system_locale; }
};

}  // namespace kelvra::testing

// Sets or unsets an environment variable for one scope and restores the old value afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvra::testing {

#ifdef _WIN32
// The C runtime's _putenv_s updates both its own copy and the process environment; an empty value
// removes the variable.
inline void SetEnv(const std::string& name, const char* value) { ::_putenv_s(name.c_str(), value); }
inline void UnsetEnv(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
#else
inline void SetEnv(const std::string& name, const char* value) { ::setenv(name.c_str(), value, 1); }
inline void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

class ScopedEnv {
 public:
  // A null value unsets the variable.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      SetEnv(name_, value);
    else
      UnsetEnv(name_);
  }
  ~ScopedEnv() {
    if (old_)
      SetEnv(name_, old_->c_str());
    else
      UnsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelvra::testing

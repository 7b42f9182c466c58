// A kernel object handle that is closed when its owner goes away.
#pragma once

#include <windows.h>

#include <utility>

namespace kelvra::platform::windows {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  // Takes `h`; both null and INVALID_HANDLE_VALUE mean "no handle".
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  explicit operator bool() const { return h_ != nullptr; }
  HANDLE Get() const { return h_; }
  void Reset() {
    if (h_) CloseHandle(std::exchange(h_, nullptr));
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kelvra::platform::windows

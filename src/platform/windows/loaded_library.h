// A library loaded at run time and freed with its owner. It is only ever found by a full path or in
// the system folder, never through the DLL search order, so a file of the same name planted beside
// the program or in the current folder is not picked up.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace kelvra::platform::windows {

class LoadedLibrary {
 public:
  // `name` from the system folder (LOAD_LIBRARY_SEARCH_SYSTEM32).
  static LoadedLibrary FromSystemFolder(const wchar_t* name) {
    return LoadedLibrary(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  }
  // The file at `path`, which must be absolute; its own imports come from its folder or the system's.
  static LoadedLibrary FromPath(const std::wstring& path) {
    return LoadedLibrary(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  }

  LoadedLibrary(LoadedLibrary&& other) noexcept
      : module_(std::exchange(other.module_, nullptr)), error_(other.error_) {}
  LoadedLibrary& operator=(LoadedLibrary&&) = delete;
  LoadedLibrary(const LoadedLibrary&) = delete;
  ~LoadedLibrary() {
    if (module_) FreeLibrary(module_);
  }

  explicit operator bool() const { return module_ != nullptr; }
  // Why loading failed (a Win32 error code); 0 when it is loaded.
  DWORD Error() const { return error_; }

  // An exported function, or null when the library lacks it.
  template <class Fn>
  Fn Function(const char* name) const {
    return module_ ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
  }

 private:
  explicit LoadedLibrary(HMODULE module) : module_(module), error_(module ? 0 : GetLastError()) {}
  HMODULE module_;
  DWORD error_;
};

}  // namespace kelvra::platform::windows

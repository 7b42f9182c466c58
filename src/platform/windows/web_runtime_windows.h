// The Windows host's parts for the web runtime (WebView2): its loader's version functions, the
// shell's run-and-wait, Authenticode checks and message boxes.
#pragma once

#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/shell_execute.h"
#include "platform/signature_check.h"
#include "platform/web_runtime.h"
#include "platform/web_runtime_registry.h"
#include "platform/windows/loaded_library.h"

namespace kelvra::platform::windows {

inline constexpr const wchar_t* kWebViewLoaderName = L"WebView2Loader.dll";

// The runtime's version functions from its loader library, loaded for each question from the first
// of `candidates` (absolute paths) that loads and freed again. No loader is an error.
class LoaderWebRuntime final : public WebRuntimeQuery {
 public:
  explicit LoaderWebRuntime(std::vector<std::wstring> candidates) : candidates_(std::move(candidates)) {}
  // Whether one of the candidates loads.
  bool Found() const;
  base::Result<std::string> AvailableBrowserVersion() const override;
  base::Result<int> CompareBrowserVersions(std::string_view a, std::string_view b) const override;

 private:
  std::vector<std::wstring> candidates_;
};

// The loader's answers when there is a loader, else the registry's (RegistryWebRuntime). The program
// ships no loader, so unless one sits beside it or in the system folder the registry answers.
class LoaderOrRegistryWebRuntime final : public WebRuntimeQuery {
 public:
  LoaderOrRegistryWebRuntime(std::vector<std::wstring> candidates, const Registry& registry)
      : loader_(std::move(candidates)), registry_(registry) {}
  base::Result<std::string> AvailableBrowserVersion() const override {
    return loader_.Found() ? loader_.AvailableBrowserVersion() : registry_.AvailableBrowserVersion();
  }
  base::Result<int> CompareBrowserVersions(std::string_view a, std::string_view b) const override {
    return loader_.Found() ? loader_.CompareBrowserVersions(a, b) : registry_.CompareBrowserVersions(a, b);
  }

 private:
  LoaderWebRuntime loader_;
  RegistryWebRuntime registry_;
};

// Where the loader is looked for: beside the program, then in the system folder. Never the current
// folder or the PATH.
std::vector<std::wstring> DefaultLoaderPaths();
// The first of `candidates` (absolute paths) that loads, or why none did.
base::Result<LoadedLibrary> OpenWebViewLoader(const std::vector<std::wstring>& candidates);

const ShellExecutor& DefaultShellExecutor();
const SignatureCheck& DefaultSignatureCheck();
const MessageBoxes& DefaultMessageBoxes();

}  // namespace kelvra::platform::windows

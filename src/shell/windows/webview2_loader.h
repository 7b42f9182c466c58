// The built-in WebView2 loader: the installed Evergreen runtime's engine library, loaded by its full
// path from the folder the runtime's registry record names (its own imports from that folder and the
// system's), and the environment created through the library's entry point. Nothing is ever looked for
// beside the program or in the current folder.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"
#include "platform/registry.h"
#include "platform/web_runtime_registry.h"
#include "platform/windows/loaded_library.h"
#include "shell/windows/webview2_api.h"

namespace kelvra::shell::windows {

class WebViewEngine {
 public:
  // The first installed runtime (per machine, then per user) whose engine library loads and has the
  // entry point; an error when there is none.
  static base::Result<WebViewEngine> Open(const platform::Registry& registry,
                                                        const platform::FileCheck& exists);

  // Starts creating an environment of this runtime whose browser data lives in `userDataFolder`, with no
  // options. `handler` receives the outcome, during the call or later on this thread, which must be a
  // single-threaded COM apartment.
  HRESULT CreateEnvironment(PCWSTR userDataFolder,
                            webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

  const std::string& Version() const { return version_; }
  const std::string& Path() const { return path_; }

 private:
  WebViewEngine(platform::windows::LoadedLibrary library, webview2::CreateWebViewEnvironmentWithOptionsInternalFn create,
                std::string version, std::string path)
      : library_(std::move(library)), create_(create), version_(std::move(version)), path_(std::move(path)) {}

  platform::windows::LoadedLibrary library_;
  webview2::CreateWebViewEnvironmentWithOptionsInternalFn create_;
  std::string version_;
  std::string path_;
};

}  // namespace kelvra::shell::windows

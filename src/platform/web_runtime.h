// The web runtime that shows the installer's page: which version is installed, and what the host
// offers to install it. On Windows that is the WebView2 runtime, installed separately; on Linux the web
// view is part of the program.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform {

class MessageBoxes;
class ShellExecutor;
class SignatureCheck;

// The two version functions of the runtime's loader.
class WebRuntimeQuery {
 public:
  virtual ~WebRuntimeQuery() = default;
  // The installed runtime's version (GetAvailableCoreWebView2BrowserVersionString without a browser
  // folder); empty when no runtime is installed. A missing loader is an error.
  virtual base::Result<std::string> AvailableBrowserVersion() const = 0;
  // CompareBrowserVersions: -1, 0 or 1 as `a` is lower than, equal to or higher than `b`.
  virtual base::Result<int> CompareBrowserVersions(std::string_view a, std::string_view b) const = 0;
};

// What the host offers for the runtime. Every member is null on a host whose web view is part of the
// program: there is nothing to look for and nothing to install.
struct WebRuntimeHost {
  const WebRuntimeQuery* runtime = nullptr;
  const ShellExecutor* shell = nullptr;
  const SignatureCheck* signatures = nullptr;
  const MessageBoxes* dialogs = nullptr;
};

// This host's parts, shared process-wide.
const WebRuntimeHost& DefaultWebRuntimeHost();

}  // namespace kelvra::platform

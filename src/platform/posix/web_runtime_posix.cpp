// On the Linux host the web view (WebKitGTK) is a library the program is linked against: the program
// could not have started without it, so there is nothing to look for or install.
#include "platform/web_runtime.h"

namespace kelvra::platform {

const WebRuntimeHost& DefaultWebRuntimeHost() {
  static const WebRuntimeHost host{};
  return host;
}

}  // namespace kelvra::platform

#include "shell/page_host.h"

namespace kelvra::shell {

PageResponse ServePage(std::span<const PageFile> files, std::string_view url) {
  const PageFile* file = nullptr;
  if (IsPageAddress(kPageHostOrigin, url)) file = FindPageFile(files, url.substr(std::string_view(kPageHostOrigin).size()));
  if (!file) {
    return {.status = 404,
            .reason = "Not Found",
            .headers = "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store"};
  }
  return {.status = 200,
          .reason = "OK",
          .headers = "Content-Type: " + std::string(ContentType(file->Name())) +
                     "\r\nContent-Security-Policy: " + kPageContentSecurityPolicy +
                     "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store",
          .body = file->Bytes()};
}

std::string PageBridgeScript() {
  return std::string(
             "(() => {"
             "  const view = window.chrome && window.chrome.webview;"
             "  if (!view || window.location.origin !== '") +
         kPageHostOrigin +
         "') return;"
         "  Object.defineProperty(window, 'kelvraHost', {"
         "    value: Object.freeze({ postMessage: (message) => view.postMessage(String(message)) })"
         "  });"
         "  view.addEventListener('message', (event) => {"
         "    if (window.__kelvraBridge) window.__kelvraBridge.receive(event.data);"
         "  });"
         "})();";
}

}  // namespace kelvra::shell

// The desktop shell showing a page with nothing to load: what the web view itself needs from process
// start to a first paint, the yardstick of the installer's start-up (bench_startup runs both). It opens
// the installer's window (same size, same private scheme, same bridge) on a page that is one blue
// block without scripts, styles or images, and runs until the window is closed or SIGTERM arrives.
#include <array>
#include <cstdio>
#include <memory>

#include "base/embedded_file.h"
#include "shell/bridge.h"
#include "shell/desktop.h"

namespace {

constexpr char kIndex[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>empty</title></head>"
    "<body style=\"margin:0\"><div style=\"width:100%;height:100vh;background:#1e64c8\"></div></body></html>";

}  // namespace

int main() {
  using namespace kelvra;
  static const std::array<shell::PageFile, 1> files = {
      shell::PageFile{"index.html", reinterpret_cast<const unsigned char*>(kIndex), sizeof kIndex - 1}};
  auto app = shell::Application::Create({.name = "Kelvra Desktop Installer",
                                         .description = "empty page",
                                         .service = std::make_shared<shell::Dispatcher>(),
                                         .assets = files});
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message().c_str());
    return 1;
  }
  auto window = (*app)->CreateWindow({.title = "empty page"});
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().message().c_str());
    return 1;
  }
  auto ran = (*app)->Run();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message().c_str());
    return 1;
  }
  return 0;
}

// The desktop shell: one application with one window that hosts the system web view, serves the
// embedded page under the private scheme "kelvra://app/", carries the bridge to the one bound service
// and delivers named events to the page. Only this code knows the toolkit (wxWidgets wxWebView).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/registry.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/page_files.h"
#include "shell/page_origin.h"
#include "shell/window.h"

namespace kelvra::shell {

// What the window asks of the machine, answered by the caller: the shell itself reads no registry and
// no environment. Only the Windows window uses these today.
struct WindowHost {
  // Where the web runtime's install records are read from. Null: no runtime is found.
  const platform::Registry* registry = nullptr;
  // Whether the user's app theme is dark (the title bar follows it); asked when the window opens and
  // whenever the theme changes. Null: light.
  std::function<bool()> dark_theme;
  // Where the web view keeps this program's browser data (UTF-8); empty: the web runtime's default.
  std::string web_data_folder;
};

struct AppOptions {
  std::string name;
  std::string description;
  // The one service bound to the page; stopped when the window closes: its running calls are
  // cancelled and abandoned, never waited for, and their late replies reach no window.
  std::shared_ptr<Dispatcher> service;
  std::span<const PageFile> assets;
  WindowHost host;
};

struct WindowOptions {
  std::string title;
  int width = 575;  // page area, device-independent pixels
  int height = 120;
  std::string start_page = "/";
};

class Application {
 public:
  // Starts the toolkit; fails when there is no display to open.
  static base::Result<std::unique_ptr<Application>> Create(AppOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the application's one window, centred, and starts loading the page.
  base::Result<std::shared_ptr<Window>> CreateWindow(const WindowOptions& options);

  // Delivers events to the page of the window; callable from any thread, also after the window has
  // closed or the application has ended (the events then go nowhere).
  std::shared_ptr<EventEmitter> Events();

  // Called on the user-interface thread when the page has finished loading the first time.
  void OnFirstLoad(std::function<void()> callback);

  // Runs the message loop until the window has been closed. The bound service is stopped when the
  // window closes; Run does not wait for page calls still running.
  base::Status Run();

  // Closes the window from any thread (the loop then ends); before the window exists, it is closed
  // as soon as it opens. SIGTERM and SIGINT do the same.
  void Quit();

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::shell

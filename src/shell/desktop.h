// The desktop shell: one application with one window that hosts the system web view, serves the
// embedded page under the private scheme "kelvra://app/", carries the bridge to the one bound service
// and delivers named events to the page. Only this code knows the toolkit (wxWidgets wxWebView).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/page_files.h"
#include "shell/window.h"

namespace kelvra::shell {

// The page's address inside the window.
inline constexpr const char* kPageScheme = "kelvra";
inline constexpr const char* kPageOrigin = "kelvra://app";

struct AppOptions {
  std::string name;
  std::string description;
  // The one service bound to the page; stopped (its workers joined) when the application ends.
  std::shared_ptr<Dispatcher> service;
  std::span<const PageFile> assets;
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

  // Delivers events to the page of the window; callable from any thread.
  EventEmitter& Events();

  // Called on the user-interface thread when the page has finished loading the first time.
  void OnFirstLoad(std::function<void()> callback);

  // Runs the message loop until the window has been closed, then stops the bound service.
  base::Status Run();

  // Closes the window from any thread (the loop then ends).
  void Quit();

  struct Impl;

 private:
  explicit Application(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::shell

// What the desktop shell does the same way whatever toolkit shows the window: the page's messages
// carried to the bound service and its replies back, the window handle the program holds, a close
// asked for before the window exists, the first load of the page, and the service stopped when the
// window closes. Each toolkit's backend supplies only its NativeWindow and tells the core what
// happened; it never decides these rules itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/window.h"

namespace kelvra::shell {

// One toolkit window as the core drives it. Post may be called from any thread; every other call
// runs on the window's own thread, inside a posted task.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  // Runs `task` on the window's thread; dropped once the window is gone.
  virtual void Post(std::function<void()> task) = 0;

  virtual void ApplyBounds(const Bounds& bounds) = 0;
  virtual void Centre() = 0;
  virtual void SetTitle(const std::string& title) = 0;  // UTF-8
  virtual void Focus() = 0;
  virtual void Close() = 0;
  // Hands one message (JSON text) to the page's bridge, when the page can take it.
  virtual void PostToPage(const std::string& message) = 0;

  // The bounds last set or placed (device-independent pixels); callable from any thread.
  Bounds LastBounds() const;
  void RecordBounds(const Bounds& bounds);

 private:
  mutable std::mutex bounds_mu_;
  Bounds bounds_;
};

// The window handle the program holds: each call is marshalled to the window's thread, and goes
// nowhere once the window has closed.
std::shared_ptr<Window> MakeWindowHandle(std::shared_ptr<NativeWindow> window);

class ShellCore {
 public:
  // `page_origin` is the origin the backend serves the page from ("kelvra://app").
  ShellCore(std::shared_ptr<Dispatcher> service, std::string_view page_origin);
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // An application needs a service to bind the page to.
  static base::Status CheckService(const std::shared_ptr<Dispatcher>& service);

  // Fails when the application has its one window already.
  base::Status CheckNoWindow() const;

  // Takes the backend's window once it can show the page: events and replies go to it from now on,
  // and a close asked for before it existed is carried out.
  void AttachWindow(std::shared_ptr<NativeWindow> window);

  // Closes the window from any thread; before the window exists, it is closed as soon as it is
  // attached.
  void RequestClose();

  // A message from the document at `document_url` in `window`: handed to the service only when the
  // document is of the page's origin, and its reply goes back to that window while it is open.
  void PageMessage(const std::shared_ptr<NativeWindow>& window, std::string_view document_url,
                   std::string_view message);

  // Whether a document at `url` is the page's (the page's origin followed by a path).
  bool IsPage(std::string_view url) const;

  // True until the page has loaded once; called on the window's thread.
  bool FirstLoadPending() const { return !loaded_once_; }
  // The page has loaded: the first time, the first-load callback runs (on the window's thread).
  void PageLoaded();
  void OnFirstLoad(std::function<void()> callback) { on_first_load_ = std::move(callback); }

  // Cancels the page calls and ends the service without waiting for them: as the window closes, when
  // the loop ends, and when the application goes.
  void StopService();

  std::shared_ptr<EventEmitter> Events() const { return events_; }
  std::shared_ptr<NativeWindow> AttachedWindow() const;

 private:
  const std::shared_ptr<Dispatcher> service_;
  const std::string page_origin_;
  const std::shared_ptr<WindowEventEmitter<NativeWindow>> events_;
  std::function<void()> on_first_load_;
  bool loaded_once_ = false;  // touched only on the window's thread

  // The window and a close asked for before it existed; Quit and signal watches reach them from
  // other threads.
  mutable std::mutex mu_;
  std::shared_ptr<NativeWindow> window_;
  bool close_requested_ = false;
};

}  // namespace kelvra::shell

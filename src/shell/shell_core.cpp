#include "shell/shell_core.h"

#include <utility>

#include "base/log.h"
#include "shell/page_origin.h"

namespace kelvra::shell {
namespace {

// Hands a message to the page on the window's thread.
void DeliverToPage(const std::shared_ptr<NativeWindow>& window, std::string message) {
  window->Post([window, message = std::move(message)] { window->PostToPage(message); });
}

class WindowHandle final : public Window {
 public:
  explicit WindowHandle(std::shared_ptr<NativeWindow> window) : window_(std::move(window)) {}

  Bounds GetBounds() const override { return window_->LastBounds(); }
  void SetBounds(const Bounds& bounds) override {
    window_->RecordBounds(bounds);
    window_->Post([w = window_, bounds] { w->ApplyBounds(bounds); });
  }
  void Centre() override {
    window_->Post([w = window_] { w->Centre(); });
  }
  void SetTitle(const std::string& title) override {
    window_->Post([w = window_, title] { w->SetTitle(title); });
  }
  void Focus() override {
    window_->Post([w = window_] { w->Focus(); });
  }

 private:
  std::shared_ptr<NativeWindow> window_;
};

}  // namespace

Bounds NativeWindow::LastBounds() const {
  std::lock_guard lock(bounds_mu_);
  return bounds_;
}

void NativeWindow::RecordBounds(const Bounds& bounds) {
  std::lock_guard lock(bounds_mu_);
  bounds_ = bounds;
}

std::shared_ptr<Window> MakeWindowHandle(std::shared_ptr<NativeWindow> window) {
  return std::make_shared<WindowHandle>(std::move(window));
}

ShellCore::ShellCore(std::shared_ptr<Dispatcher> service, std::string_view page_origin)
    : service_(std::move(service)),
      page_origin_(page_origin),
      events_(std::make_shared<WindowEventEmitter<NativeWindow>>(DeliverToPage)) {}

base::Status ShellCore::CheckService(const std::shared_ptr<Dispatcher>& service) {
  if (!service) return base::Fail(base::New("desktop shell: no service to bind"));
  return {};
}

base::Status ShellCore::CheckNoWindow() const {
  if (AttachedWindow()) return base::Fail(base::New("desktop shell: the application already has its window"));
  return {};
}

void ShellCore::AttachWindow(std::shared_ptr<NativeWindow> window) {
  bool close_requested;
  {
    std::lock_guard lock(mu_);
    window_ = window;
    close_requested = close_requested_;
  }
  events_->Attach(window);
  if (close_requested) window->Post([window] { window->Close(); });
}

void ShellCore::RequestClose() {
  std::shared_ptr<NativeWindow> window;
  {
    std::lock_guard lock(mu_);
    close_requested_ = true;
    window = window_;
  }
  if (window) window->Post([window] { window->Close(); });
}

bool ShellCore::IsPage(std::string_view url) const { return IsPageAddress(page_origin_, url); }

void ShellCore::PageMessage(const std::shared_ptr<NativeWindow>& window, std::string_view document_url,
                            std::string_view message) {
  if (!IsPage(document_url)) {
    base::log::Warn("bridge message from {} refused", document_url);
    return;
  }
  service_->HandleMessage(message, [window = std::weak_ptr<NativeWindow>(window)](std::string reply) {
    if (auto w = window.lock()) DeliverToPage(w, std::move(reply));
  });
}

void ShellCore::PageLoaded() {
  if (loaded_once_) return;
  loaded_once_ = true;
  base::log::Info("installer page loaded");
  if (on_first_load_) on_first_load_();
}

void ShellCore::StopService() { service_->Stop(); }

std::shared_ptr<NativeWindow> ShellCore::AttachedWindow() const {
  std::lock_guard lock(mu_);
  return window_;
}

}  // namespace kelvra::shell

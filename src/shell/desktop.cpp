#include "shell/desktop.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/webview.h>

#include "base/log.h"
#include "shell/page_scheme.h"
#include "shell/shell_core.h"
#include "shell/signal_watch.h"
#include "shell/toolkit_log.h"

namespace kelvra::shell {
namespace {

wxString Wx(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer buffer = text.utf8_str();
  return std::string(buffer.data(), buffer.length());
}

// Runs functions on the user-interface thread. Once closed (the window is gone, the loop is ending)
// posted work is dropped, so late replies and events from worker threads touch nothing.
class UiQueue {
 public:
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_ || !wxTheApp) return;
    wxTheApp->CallAfter(std::move(fn));
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
};

class ShellApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class ShellFrame;

// The frame and web view as the shell core drives them. `frame` and `view` are only touched on the
// user-interface thread.
struct WxWindow final : NativeWindow {
  UiQueue ui;
  ShellFrame* frame = nullptr;
  wxWebView* view = nullptr;

  void Post(std::function<void()> task) override { ui.Post(std::move(task)); }
  void ApplyBounds(const Bounds& bounds) override;
  void Centre() override;
  void SetTitle(const std::string& title) override;
  void Focus() override;
  void Close() override;
  void PostToPage(const std::string& message) override;
};

class ShellFrame : public wxFrame {
 public:
  // `on_close` runs on the user-interface thread as the window closes, after which nothing from
  // other threads reaches it.
  ShellFrame(std::shared_ptr<WxWindow> state, const WindowOptions& options, std::function<void()> on_close)
      : wxFrame(nullptr, wxID_ANY, Wx(options.title), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU),
        state_(std::move(state)) {
    SetBackgroundColour(*wxWHITE);
    SetClientSize(FromDIP(wxSize(options.width, options.height)));
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      RecentreOnceFramed();
      RecordBounds();
      e.Skip();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
      RecentreOnceFramed();
      RecordBounds();
      e.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this, on_close = std::move(on_close)](wxCloseEvent& e) {
      state_->ui.Close();
      state_->frame = nullptr;
      state_->view = nullptr;
      if (on_close) on_close();
      e.Skip();
    });
  }

  // Centres the window with its title bar and borders. Until the window manager has framed the
  // window their size is unknown, so a window centred before then is centred again once it is framed.
  void CentreWithFrame() {
    Centre();
    recentre_ = !Framed();
    RecordBounds();
  }

  void RecordBounds() {
    const wxPoint pos = ToDIP(GetPosition());
    const wxSize size = ToDIP(GetClientSize());
    state_->RecordBounds(Bounds{pos.x, pos.y, size.x, size.y});
  }

  void ApplyBounds(const Bounds& b) {
    SetPosition(FromDIP(wxPoint(b.x, b.y)));
    SetClientSize(FromDIP(wxSize(b.width, b.height)));
  }

 private:
  bool Framed() const { return GetSize().y > GetClientSize().y; }
  void RecentreOnceFramed() {
    if (!recentre_ || !Framed()) return;
    recentre_ = false;
    Centre();
  }

  std::shared_ptr<WxWindow> state_;
  bool recentre_ = false;
};

// Runs a script of ours in the page. wx's RunScriptAsync wraps the code in eval(), which the page's
// Content-Security-Policy forbids (no 'unsafe-eval'); the web engine's own call runs it as it is. It
// is looked up in the already loaded engine; wx's call remains for an engine without it.
void RunPageScript(wxWebView* view, const std::string& script) {
  using Evaluate = void (*)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  using RunJavaScript = void (*)(void*, const char*, void*, void*, void*);
  static const auto evaluate = reinterpret_cast<Evaluate>(dlsym(RTLD_DEFAULT, "webkit_web_view_evaluate_javascript"));
  static const auto run = reinterpret_cast<RunJavaScript>(dlsym(RTLD_DEFAULT, "webkit_web_view_run_javascript"));
  void* native = view->GetNativeBackend();
  if (native && evaluate) {
    evaluate(native, script.data(), static_cast<long>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (native && run) {
    run(native, script.c_str(), nullptr, nullptr, nullptr);
  } else {
    view->RunScriptAsync(Wx(script));
  }
}

// WebKitGTK paints an opaque white page background of its own; make it transparent so the window's
// white shows until the page paints. The function is looked up in the already loaded web engine.
void ClearWebViewBackground(wxWebView* view) {
  struct Rgba {
    double red, green, blue, alpha;
  };
  using SetBackground = void (*)(void*, const Rgba*);
  auto set = reinterpret_cast<SetBackground>(dlsym(RTLD_DEFAULT, "webkit_web_view_set_background_color"));
  if (!set || !view->GetNativeBackend()) return;
  const Rgba transparent_white{1.0, 1.0, 1.0, 0.0};
  set(view->GetNativeBackend(), &transparent_white);
}

void WxWindow::ApplyBounds(const Bounds& bounds) {
  if (frame) frame->ApplyBounds(bounds);
}
void WxWindow::Centre() {
  if (frame) frame->CentreWithFrame();
}
void WxWindow::SetTitle(const std::string& title) {
  if (frame) frame->SetTitle(Wx(title));
}
void WxWindow::Focus() {
  if (!frame) return;
  frame->Raise();
  frame->SetFocus();
}
void WxWindow::Close() {
  if (frame) frame->Close(true);
}
// Hands a message to the page's bridge object. The text is JSON written with <, >, &, U+2028 and
// U+2029 escaped, so it is a safe script expression.
void WxWindow::PostToPage(const std::string& message) {
  if (view) RunPageScript(view, "window.__kelvraBridge && window.__kelvraBridge.receive(" + message + ");");
}

// Where the web view may go: the page, or the empty document it starts with.
bool MayShow(const wxString& url) {
  const std::string text = Utf8(url);
  return text == "about:blank" || IsPageAddress(kPageOrigin, text);
}

}  // namespace

struct Application::Impl {
  explicit Impl(AppOptions app_options)
      : options(std::move(app_options)), core(options.service, kPageOrigin) {}

  AppOptions options;
  ShellCore core;
  bool toolkit_started = false;
  std::unique_ptr<SignalWatch> signals;

  std::shared_ptr<WxWindow> Window() const { return std::static_pointer_cast<WxWindow>(core.AttachedWindow()); }
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<Application>> Application::Create(AppOptions options) {
  if (base::Status bound = ShellCore::CheckService(options.service); !bound) return base::Fail(bound.error());
  if (wxTheApp) return base::Fail(base::New("desktop shell: an application already exists"));
  // The service is the application's from the start, so every way out below ends it the same way.
  auto impl = std::make_unique<Impl>(std::move(options));
  wxApp::SetInstance(new ShellApp);
  static char program[] = "kelvra-installer";
  static char* argv[] = {program, nullptr};
  int argc = 1;
  if (!wxEntryStart(argc, argv)) {
    return base::Fail(base::New("desktop shell: the toolkit could not start (no display?)"));
  }
  impl->toolkit_started = true;
  std::unique_ptr<Application> app(new Application(std::move(impl)));
  Impl* self = app->impl_.get();
  if (!wxTheApp->CallOnInit()) return base::Fail(base::New("desktop shell: application initialisation failed"));
  SendToolkitLogToDebugLog();
  wxTheApp->SetAppName(Wx(self->options.name));
  wxTheApp->SetAppDisplayName(Wx(self->options.name));
  wxTheApp->SetExitOnFrameDelete(true);
  auto signals = SignalWatch::Start([self] { self->core.RequestClose(); });
  if (!signals) return base::Fail(base::Wrap("desktop shell", signals.error()));
  self->signals = std::move(*signals);
  return app;
}

Application::~Application() {
  impl_->signals.reset();
  if (auto window = impl_->Window()) window->ui.Close();
  impl_->core.StopService();
  if (impl_->toolkit_started) {
    if (wxTheApp) wxTheApp->OnExit();
    wxEntryCleanup();
  }
}

base::Result<std::shared_ptr<Window>> Application::CreateWindow(const WindowOptions& options) {
  if (base::Status none = impl_->core.CheckNoWindow(); !none) return base::Fail(none.error());
  auto state = std::make_shared<WxWindow>();
  ShellCore& core = impl_->core;
  auto* frame = new ShellFrame(state, options, [&core] { core.StopService(); });
  wxWebView* view = wxWebView::New();
  if (!view->Create(frame, wxID_ANY, "about:blank", wxDefaultPosition, frame->GetClientSize())) {
    frame->Destroy();
    return base::Fail(base::New("desktop shell: the web view could not be created"));
  }
  view->EnableAccessToDevTools(false);
  view->EnableContextMenu(false);
  view->EnableHistory(false);
  view->SetZoomFactor(1.0f);
  ClearWebViewBackground(view);
  view->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new PageSchemeHandler(kPageScheme, impl_->options.assets)));
  // WebKitGTK exposes the handler to scripts as window.kelvraHost (webkit.messageHandlers.kelvraHost).
  if (!view->AddScriptMessageHandler("kelvraHost")) {
    frame->Destroy();
    return base::Fail(base::New("desktop shell: the page bridge could not be installed"));
  }

  // Only one handler is registered; WebKitGTK's events do not name it (GetMessageHandler() is empty).
  // Messages are taken only while the page's own origin is shown.
  view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [state, &core](wxWebViewEvent& e) {
    if (!state->view) return;
    core.PageMessage(state, Utf8(state->view->GetCurrentURL()), Utf8(e.GetString()));
  });
  // Only the embedded page is shown: links, dropped files and scripts cannot navigate elsewhere.
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, [](wxWebViewEvent& e) {
    if (!MayShow(e.GetURL())) {
      base::log::Warn("navigation to {} refused", Utf8(e.GetURL()));
      e.Veto();
    }
  });
  view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent& e) { e.Veto(); });
  view->Bind(wxEVT_WEBVIEW_LOADED, [&core, state](wxWebViewEvent& e) {
    if (!core.FirstLoadPending() || !core.IsPage(Utf8(e.GetURL()))) return;
    if (state->frame) state->frame->CentreWithFrame();
    core.PageLoaded();
  });
  view->Bind(wxEVT_WEBVIEW_ERROR, [](wxWebViewEvent& e) {
    base::log::Error("page load failed: {} ({})", Utf8(e.GetString()), Utf8(e.GetURL()));
  });

  state->frame = frame;
  state->view = view;
  frame->CentreWithFrame();
  // A close asked for already is carried out from the loop, after the page has started loading.
  core.AttachWindow(state);
  wxTheApp->SetTopWindow(frame);
  frame->Show();
  view->LoadURL(Wx(std::string(kPageOrigin) + options.start_page));
  return MakeWindowHandle(state);
}

std::shared_ptr<EventEmitter> Application::Events() { return impl_->core.Events(); }

void Application::OnFirstLoad(std::function<void()> callback) { impl_->core.OnFirstLoad(std::move(callback)); }

base::Status Application::Run() {
  auto window = impl_->Window();
  if (!window) return base::Fail(base::New("desktop shell: no window to run"));
  const int code = wxTheApp->OnRun();
  window->ui.Close();
  impl_->core.StopService();  // done at the close already; here for a loop that ended otherwise
  if (code != 0) return base::Fail(base::New("desktop shell: the message loop ended with code " + std::to_string(code)));
  return {};
}

void Application::Quit() { impl_->core.RequestClose(); }

}  // namespace kelvra::shell

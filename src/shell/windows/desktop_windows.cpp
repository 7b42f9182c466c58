// The desktop shell on Windows: a plain Win32 window hosting the system's WebView2 runtime, started
// through the shell's own loader from the runtime's folder. The page is served from memory to a private host name,
// nothing else may be shown, and the bridge runs over the runtime's web messages.
#include <windows.h>
#include <shlwapi.h>
// The shell's own CreateWindow, not the system's macro of that name.
#undef CreateWindow

#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/utf16.h"
#include "platform/windows/loaded_library.h"
#include "platform/windows/web_runtime_windows.h"
#include "shell/desktop.h"
#include "shell/windows/com.h"
#include "shell/windows/com_callback.h"
#include "shell/page_host.h"
#include "shell/shell_core.h"
#include "shell/task_queue.h"
#include "shell/windows/webview2_api.h"
#include "shell/windows/webview2_loader.h"

namespace kelvra::shell {
namespace {

namespace wv = webview2;
using windows::Callback;
using windows::ComPtr;
using windows::TaskString;

constexpr const wchar_t* kWindowClass = L"KelvraInstallerWindow";
constexpr UINT kRunTasks = WM_APP + 1;  // runs the tasks queued for the window's thread
// A fixed frame with a title bar and only the close button; no icon in the title bar.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

std::wstring Wide(std::string_view text) { return platform::ToWide(text); }
std::string Narrow(const std::wstring& text) { return platform::FromWide(text).value_or(""); }

int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }
int Unscale(int value, UINT dpi) { return MulDiv(value, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)); }

// "desktop shell: <what> (0x8007...)", for a call of the runtime that failed.
base::Error RuntimeError(std::string_view what, HRESULT hr) {
  return base::New(fmt::format("desktop shell: {} (0x{:08x})", what, static_cast<unsigned>(hr)));
}

// A handler of one of the web view's events, which needs only the event's arguments.
template <class Handler, const IID& kIid, class Args>
ComPtr<Handler> EventHandler(std::function<HRESULT(Args*)> fn) {
  return Callback<Handler, kIid, wv::ICoreWebView2*, Args*>::New(
      [fn = std::move(fn)](wv::ICoreWebView2*, Args* args) { return fn(args); });
}

// The Win32 window and its web view. Everything here belongs to the window's thread; other threads
// only queue tasks for it (Post) and read the bounds the core keeps.
struct Win32Window final : NativeWindow {
  HWND hwnd = nullptr;
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  ComPtr<wv::ICoreWebView2Environment> environment;
  ComPtr<wv::ICoreWebView2Controller> controller;
  ComPtr<wv::ICoreWebView2> webview;
  // The application's core; the window's messages and the web view's events come only while it exists,
  // and it is let go when the window is destroyed.
  ShellCore* core = nullptr;
  std::function<bool()> dark_theme;
  std::span<const PageFile> files;  // the page, served from memory
  std::wstring start_url;
  // Why the web view could not be started, once that is known; the window then closes.
  std::optional<base::Error> start_error;

  TaskQueue tasks;
  bool closed = false;  // the window is destroyed; touched only on the window's thread

  // Runs `fn` on the window's thread; dropped once the window is gone. The window exists before any
  // other thread can reach it (it is attached to the core only once created).
  void Post(std::function<void()> fn) override {
    if (tasks.Push(std::move(fn))) PostMessageW(hwnd, kRunTasks, 0, 0);
  }

  // Keeps the window's bounds in device-independent pixels, from the system's.
  void RecordPlacement() {
    RECT frame{}, client{};
    GetWindowRect(hwnd, &frame);
    GetClientRect(hwnd, &client);
    RecordBounds({Unscale(frame.left, dpi), Unscale(frame.top, dpi), Unscale(client.right, dpi),
                  Unscale(client.bottom, dpi)});
  }
  void FitWebView() {
    if (!controller) return;
    RECT client{};
    GetClientRect(hwnd, &client);
    controller->put_Bounds(client);
  }
  // Sets the page area's size and the frame's position (device-independent pixels).
  void ApplyBounds(const Bounds& b) override {
    RECT rect{0, 0, Scale(b.width, dpi), Scale(b.height, dpi)};
    AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi);
    SetWindowPos(hwnd, nullptr, Scale(b.x, dpi), Scale(b.y, dpi), rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Centres the frame on the work area of the window's monitor.
  void Centre() override {
    MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    const RECT& work = monitor.rcWork;
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
    RecordPlacement();
  }
  void SetTitle(const std::string& title) override { SetWindowTextW(hwnd, Wide(title).c_str()); }
  void Focus() override { SetForegroundWindow(hwnd); }
  void Close() override { PostMessageW(hwnd, WM_CLOSE, 0, 0); }
  // Hands one message to the page's bridge (JSON text).
  void PostToPage(const std::string& message) override {
    if (webview) webview->PostWebMessageAsJson(Wide(message).c_str());
  }

  // The web view cannot show the page: the first reason is kept and the window closes.
  void FailStart(base::Error err) {
    base::log::Error("{}", err.message());
    if (!start_error) start_error = std::move(err);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }
  // Keyboard input goes to the page, without a click first.
  void FocusWebView() {
    if (controller) controller->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  // A dark title bar while the user's app theme is dark. The window manager's library is not one the
  // program imports: it is taken from the system folder when needed.
  void FollowTheme() {
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    static const auto dwm = platform::windows::LoadedLibrary::FromSystemFolder(L"dwmapi.dll");
    static const auto set = dwm.Function<SetAttribute>("DwmSetWindowAttribute");
    if (!set) return;
    const BOOL dark = dark_theme && dark_theme() ? TRUE : FALSE;
    set(hwnd, kUseImmersiveDarkMode, &dark, sizeof dark);
  }
  // The window is going: nothing more is queued for it, the page calls are cancelled and the service
  // ends without waiting for them, and the web view is let go.
  void Destroyed() {
    closed = true;
    tasks.Close();
    if (core) core->StopService();
    core = nullptr;
    if (controller) controller->Close();
    webview = {};
    controller = {};
    environment = {};
  }
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case kRunTasks:
      if (state) state->tasks.RunAll();
      return 0;
    case WM_SIZE:
      if (state) state->FitWebView();
      return 0;
    case WM_MOVE:
      if (state) {
        state->RecordPlacement();
        // Pop-ups of the web view and screen readers follow the window's place.
        if (state->controller) state->controller->NotifyParentWindowPositionChanged();
      }
      return 0;
    case WM_ACTIVATE: {
      // The system focuses the window itself; the keyboard belongs to the page.
      const LRESULT result = DefWindowProcW(hwnd, msg, wparam, lparam);
      if (state && LOWORD(wparam) != WA_INACTIVE) state->FocusWebView();
      return result;
    }
    case WM_SETTINGCHANGE:
      if (state && lparam &&
          std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorScheme") {
        state->FollowTheme();
      }
      break;
    case WM_DPICHANGED:
      if (state) {
        state->dpi = HIWORD(wparam);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_DESTROY:
      if (state) state->Destroyed();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ---- Starting the web view, one step after the other as the runtime answers ----

// Settings: no developer tools, context menus, zoom, status bar, host objects or browser keys; web
// messages carry the bridge.
void ApplySettings(wv::ICoreWebView2* webview) {
  ComPtr<wv::ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(settings.put())) || !settings) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // No browser keys (find, print, reload, history) where the runtime offers the setting.
  ComPtr<wv::ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings->QueryInterface(wv::kIID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put()))) &&
      settings3) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  } else {
    base::log::Warn("this WebView2 runtime cannot turn the browser's keys off");
  }
}

// The window's white shows until the page paints (the web view's own background is transparent
// white), and nothing dropped from outside reaches the page.
void ApplyControllerSettings(wv::ICoreWebView2Controller* controller) {
  ComPtr<wv::ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller->QueryInterface(wv::kIID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(controller2.put()))) &&
      controller2) {
    controller2->put_DefaultBackgroundColor({.A = 0, .R = 255, .G = 255, .B = 255});
  }
  ComPtr<wv::ICoreWebView2Controller4> controller4;
  if (SUCCEEDED(controller->QueryInterface(wv::kIID_ICoreWebView2Controller4,
                                           reinterpret_cast<void**>(controller4.put()))) &&
      controller4) {
    controller4->put_AllowExternalDrop(FALSE);
  } else {
    base::log::Warn("this WebView2 runtime cannot refuse dropped files");
  }
}

// The page's files answer the web view's requests for the page's host, from memory.
void ServePageFiles(const std::shared_ptr<Win32Window>& window) {
  std::weak_ptr<Win32Window> weak = window;
  wv::EventRegistrationToken token{};
  window->webview->AddWebResourceRequestedFilter(Wide(std::string(kPageHostOrigin) + "/*").c_str(),
                                                 wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  window->webview->add_WebResourceRequested(
      EventHandler<wv::ICoreWebView2WebResourceRequestedEventHandler,
                   wv::kIID_ICoreWebView2WebResourceRequestedEventHandler,
                   wv::ICoreWebView2WebResourceRequestedEventArgs>(
          [weak](wv::ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            auto s = weak.lock();
            if (!s || !s->environment) return S_OK;
            ComPtr<wv::ICoreWebView2WebResourceRequest> request;
            TaskString uri;
            if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put()))) {
              return S_OK;
            }
            const PageResponse page = ServePage(s->files, Narrow(uri.str()));
            ComPtr<IStream> body = ComPtr<IStream>::Adopt(SHCreateMemStream(
                reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
            ComPtr<wv::ICoreWebView2WebResourceResponse> response;
            const HRESULT made =
                s->environment->CreateWebResourceResponse(body.get(), page.status, Wide(page.reason).c_str(),
                                                          Wide(page.headers).c_str(), response.put());
            if (SUCCEEDED(made) && response) args->put_Response(response.get());
            return S_OK;
          })
          .get(),
      &token);
}

// Only the embedded page is shown, in the window and in any frame: links, dropped files and scripts
// cannot go elsewhere. No other window ever opens (window.open, target=_blank, shift-click): the
// request is answered as handled without a window, so the page gets none.
void RefuseOtherPages(wv::ICoreWebView2* webview) {
  wv::EventRegistrationToken token{};
  auto refuse = EventHandler<wv::ICoreWebView2NavigationStartingEventHandler,
                             wv::kIID_ICoreWebView2NavigationStartingEventHandler,
                             wv::ICoreWebView2NavigationStartingEventArgs>(
      [](wv::ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        TaskString uri;
        args->get_Uri(uri.put());
        if (!IsPageAddress(kPageHostOrigin, Narrow(uri.str()))) {
          base::log::Warn("navigation to {} refused", Narrow(uri.str()));
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  webview->add_NavigationStarting(refuse.get(), &token);
  webview->add_FrameNavigationStarting(refuse.get(), &token);
  auto handled_without_window = EventHandler<wv::ICoreWebView2NewWindowRequestedEventHandler,
                                             wv::kIID_ICoreWebView2NewWindowRequestedEventHandler,
                                             wv::ICoreWebView2NewWindowRequestedEventArgs>(
      [](wv::ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        TaskString uri;
        args->get_Uri(uri.put());
        base::log::Warn("new window for {} refused", Narrow(uri.str()));
        return args->put_Handled(TRUE);
      });
  webview->add_NewWindowRequested(handled_without_window.get(), &token);
}

// The page's web messages go to the core, which takes them only from the page's own origin.
void ReceivePageMessages(const std::shared_ptr<Win32Window>& window) {
  std::weak_ptr<Win32Window> weak = window;
  wv::EventRegistrationToken token{};
  window->webview->add_WebMessageReceived(
      EventHandler<wv::ICoreWebView2WebMessageReceivedEventHandler,
                   wv::kIID_ICoreWebView2WebMessageReceivedEventHandler,
                   wv::ICoreWebView2WebMessageReceivedEventArgs>(
          [weak](wv::ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            auto s = weak.lock();
            if (!s || !s->core) return S_OK;
            TaskString source, text;
            args->get_Source(source.put());
            if (FAILED(args->TryGetWebMessageAsString(text.put()))) return S_OK;
            s->core->PageMessage(s, Narrow(source.str()), Narrow(text.str()));
            return S_OK;
          })
          .get(),
      &token);
}

// The first completed load of the page tells the core; a failed one ends the start.
void WatchFirstLoad(const std::shared_ptr<Win32Window>& window) {
  std::weak_ptr<Win32Window> weak = window;
  wv::EventRegistrationToken token{};
  window->webview->add_NavigationCompleted(
      EventHandler<wv::ICoreWebView2NavigationCompletedEventHandler,
                   wv::kIID_ICoreWebView2NavigationCompletedEventHandler,
                   wv::ICoreWebView2NavigationCompletedEventArgs>(
          [weak](wv::ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
            auto s = weak.lock();
            if (!s || !s->core || !s->core->FirstLoadPending()) return S_OK;
            BOOL ok = FALSE;
            int status = 0;
            if (FAILED(args->get_IsSuccess(&ok)) || !ok) {
              // A navigation refused before the page has loaded is not the page failing.
              if (SUCCEEDED(args->get_WebErrorStatus(&status)) &&
                  status == wv::COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
                return S_OK;
              s->FailStart(base::New(fmt::format(
                  "desktop shell: the installer page could not be loaded (web error {})", status)));
              return S_OK;
            }
            s->core->PageLoaded();
            return S_OK;
          })
          .get(),
      &token);
}

// The page's bridge object, in every document before its own scripts.
void InstallBridgeScript(wv::ICoreWebView2* webview) {
  webview->AddScriptToExecuteOnDocumentCreated(
      Wide(PageBridgeScript()).c_str(),
      Callback<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               wv::kIID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::New(
          nullptr)
          .get());
}

void NavigateToPage(Win32Window& window) {
  if (GetActiveWindow() == window.hwnd) window.FocusWebView();  // activated before the web view existed
  if (const HRESULT navigated = window.webview->Navigate(window.start_url.c_str()); FAILED(navigated))
    window.FailStart(RuntimeError("the installer page could not be loaded", navigated));
}

// The runtime has made the web view: settings, page serving, navigation rules, bridge, start.
HRESULT OnControllerCreated(const std::weak_ptr<Win32Window>& weak, HRESULT hr, wv::ICoreWebView2Controller* made) {
  auto s = weak.lock();
  if (!s || s->closed) return S_OK;
  if (FAILED(hr) || !made) {
    s->FailStart(RuntimeError("the web view could not be created", FAILED(hr) ? hr : E_POINTER));
    return S_OK;
  }
  s->controller = ComPtr<wv::ICoreWebView2Controller>::Share(made);
  if (const HRESULT got = s->controller->get_CoreWebView2(s->webview.put()); FAILED(got) || !s->webview) {
    s->FailStart(RuntimeError("the web view could not be created", FAILED(got) ? got : E_POINTER));
    return S_OK;
  }
  ApplySettings(s->webview.get());
  ApplyControllerSettings(made);
  s->FitWebView();
  ServePageFiles(s);
  RefuseOtherPages(s->webview.get());
  ReceivePageMessages(s);
  WatchFirstLoad(s);
  InstallBridgeScript(s->webview.get());
  NavigateToPage(*s);
  return S_OK;
}

// The runtime has started: the web view is asked for in the window.
HRESULT OnEnvironmentCreated(const std::weak_ptr<Win32Window>& weak, HRESULT hr, wv::ICoreWebView2Environment* made) {
  auto s = weak.lock();
  if (!s || s->closed) return S_OK;
  if (FAILED(hr) || !made) {
    s->FailStart(RuntimeError("the WebView2 runtime could not be started", FAILED(hr) ? hr : E_POINTER));
    return S_OK;
  }
  // The handler's result is only an environment once asked for as one.
  ComPtr<wv::ICoreWebView2Environment> environment;
  if (FAILED(made->QueryInterface(wv::kIID_ICoreWebView2Environment, reinterpret_cast<void**>(environment.put()))) ||
      !environment) {
    s->FailStart(base::New("desktop shell: the WebView2 runtime could not be started (no environment)"));
    return S_OK;
  }
  s->environment = environment;
  const HRESULT created = environment->CreateCoreWebView2Controller(
      s->hwnd, Callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        wv::kIID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                        wv::ICoreWebView2Controller*>::New([weak](HRESULT result, wv::ICoreWebView2Controller* controller) {
                   return OnControllerCreated(weak, result, controller);
                 })
                   .get());
  if (FAILED(created) && !s->start_error) s->FailStart(RuntimeError("the web view could not be created", created));
  return S_OK;
}

// Starts the runtime with the browser data in `data_folder` (its default when empty); the rest
// follows as the runtime answers, on this thread.
base::Status StartWebView(const windows::WebViewEngine& engine, const std::shared_ptr<Win32Window>& window,
                          const std::string& data_folder) {
  std::weak_ptr<Win32Window> weak = window;
  const std::wstring folder = Wide(data_folder);
  const HRESULT hr = engine.CreateEnvironment(
      folder.empty() ? nullptr : folder.c_str(),
      Callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               wv::kIID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
               wv::ICoreWebView2Environment*>::New([weak](HRESULT result, wv::ICoreWebView2Environment* made) {
        return OnEnvironmentCreated(weak, result, made);
      })
          .get());
  if (FAILED(hr)) {
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      return base::Fail(base::New("desktop shell: the WebView2 runtime is not installed"));
    }
    return base::Fail(RuntimeError("the WebView2 runtime could not be started", hr));
  }
  return {};
}

// Takes the quit message a destroyed window left for a loop that will not run, so that it cannot end
// another application's loop on this thread.
void DropQuitMessage() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

}  // namespace

struct Application::Impl {
  Impl(AppOptions app_options, windows::WebViewEngine runtime)
      : options(std::move(app_options)), core(options.service, kPageHostOrigin), engine(std::move(runtime)) {}

  AppOptions options;
  ShellCore core;
  windows::WebViewEngine engine;
  bool com_initialised = false;

  std::shared_ptr<Win32Window> Window() const { return std::static_pointer_cast<Win32Window>(core.AttachedWindow()); }
};

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<std::unique_ptr<Application>> Application::Create(AppOptions options) {
  if (base::Status bound = ShellCore::CheckService(options.service); !bound) return base::Fail(bound.error());
  if (!options.host.registry) return base::Fail(base::New("desktop shell: no registry to find the WebView2 runtime in"));
  // The installed runtime's engine, by the full path its registry record names.
  auto engine = windows::WebViewEngine::Open(*options.host.registry, platform::windows::FileExists);
  if (!engine) return base::Fail(base::Wrap("desktop shell", engine.error()));
  base::log::Info("WebView2 runtime {} from {}", engine->Version(), engine->Path());
  auto impl = std::make_unique<Impl>(std::move(options), std::move(*engine));
  impl->com_initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  WNDCLASSEXW window_class{.cbSize = sizeof(WNDCLASSEXW),
                           .lpfnWndProc = WindowProc,
                           .hInstance = GetModuleHandleW(nullptr),
                           .hCursor = LoadCursorW(nullptr, IDC_ARROW),
                           .hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)),
                           .lpszClassName = kWindowClass};
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return base::Fail(base::New("desktop shell: the window class could not be registered"));
  }
  return std::unique_ptr<Application>(new Application(std::move(impl)));
}

Application::~Application() {
  if (auto window = impl_->Window(); window && window->hwnd && IsWindow(window->hwnd)) {
    DestroyWindow(window->hwnd);
    DropQuitMessage();
  }
  impl_->core.StopService();
  if (impl_->com_initialised) CoUninitialize();
}

base::Result<std::shared_ptr<Window>> Application::CreateWindow(const WindowOptions& options) {
  if (base::Status none = impl_->core.CheckNoWindow(); !none) return base::Fail(none.error());
  auto state = std::make_shared<Win32Window>();
  state->core = &impl_->core;
  state->dark_theme = impl_->options.host.dark_theme;
  state->files = impl_->options.assets;
  state->start_url = Wide(std::string(kPageHostOrigin) + options.start_page);
  state->dpi = GetDpiForSystem();
  RECT rect{0, 0, Scale(options.width, state->dpi), Scale(options.height, state->dpi)};
  AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, state->dpi);
  HWND hwnd = CreateWindowExW(kExStyle, kWindowClass, Wide(options.title).c_str(), kStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), state.get());
  if (!hwnd) return base::Fail(base::New("desktop shell: the window could not be created"));
  state->hwnd = hwnd;
  // The window's own monitor decides its scale from here on.
  if (const UINT dpi = GetDpiForWindow(hwnd); dpi != 0 && dpi != state->dpi) {
    state->dpi = dpi;
    state->ApplyBounds({0, 0, options.width, options.height});
  }
  state->FollowTheme();
  state->Centre();
  auto started = StartWebView(impl_->engine, state, impl_->options.host.web_data_folder);
  // A runtime that answered during the call may already have refused.
  if (started && state->start_error) started = base::Fail(*state->start_error);
  if (!started) {
    DestroyWindow(hwnd);
    DropQuitMessage();
    return base::Fail(started.error());
  }
  // A close asked for already is carried out from the loop, once the window is shown.
  impl_->core.AttachWindow(state);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  return MakeWindowHandle(state);
}

std::shared_ptr<EventEmitter> Application::Events() { return impl_->core.Events(); }

void Application::OnFirstLoad(std::function<void()> callback) { impl_->core.OnFirstLoad(std::move(callback)); }

base::Status Application::Run() {
  auto window = impl_->Window();
  if (!window) return base::Fail(base::New("desktop shell: no window to run"));
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  impl_->core.StopService();  // done at the close already; here for a loop that ended otherwise
  if (got < 0) return base::Fail(base::New("desktop shell: the message loop failed"));
  // The window closed because its page could not be shown: a failed start, not a normal end.
  if (window->start_error) return base::Fail(*window->start_error);
  return {};
}

void Application::Quit() { impl_->core.RequestClose(); }

}  // namespace kelvra::shell

// Stands in for the WebView2 runtime's engine library (EmbeddedBrowserWebView.dll) in the Windows tests.
// Its entry point CreateWebViewEnvironmentWithOptionsInternal makes fake environment, controller, web
// view and settings objects that record what the shell does with them, and a few exports of ours let a
// test act as the page (request a file, post a message, navigate, ask for a new window) and read what
// was recorded. Everything runs on the thread that calls in, as the real runtime's events do.
// Environment variables make it fail as a runtime can:
// - KELVRA_STAND_IN_NO_RUNTIME: the entry point answers ERROR_FILE_NOT_FOUND at once;
// - KELVRA_STAND_IN_FAIL=environment|controller|nowebview|navigation: that step reports a failure;
// - KELVRA_STAND_IN_LATER: completion handlers are called later, from the thread's message loop.
// With KELVRA_STAND_IN_PAGE, a driver outside the process acts as the loaded page (page_link.h).
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "page_link.h"
#include "shell/windows/com.h"
#include "shell/windows/webview2_api.h"

namespace {

namespace wv = kelvra::shell::webview2;

// A fake object of one interface, counted like a COM object.
template <class Interface, const IID& kIid>
using Fake = kelvra::shell::windows::ComObject<Interface, kIid>;

LPWSTR TaskCopy(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// What the shell did, and the handlers it registered.
struct Recorded {
  std::mutex mu;
  std::map<std::wstring, std::wstring> values;
  std::vector<std::wstring> posted;
  HANDLE posted_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  wv::ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;
  wv::ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  wv::ICoreWebView2NavigationStartingEventHandler* frame_navigation = nullptr;
  wv::ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
  wv::ICoreWebView2NavigationCompletedEventHandler* completed = nullptr;
  wv::ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
  wv::ICoreWebView2* webview = nullptr;
  wv::ICoreWebView2Environment* environment = nullptr;
  HWND parent = nullptr;  // the window the web view is in

  void Set(const std::wstring& key, const std::wstring& value) {
    std::lock_guard lock(mu);
    values[key] = value;
  }
};
Recorded& State() {
  static Recorded* state = new Recorded;  // lives as long as the process; handlers are kept referenced
  return *state;
}

template <class T>
void Keep(T*& slot, T* handler) {
  if (handler) handler->AddRef();
  if (slot) slot->Release();
  slot = handler;
}

std::wstring Flag(BOOL value) { return value ? L"1" : L"0"; }

std::wstring Env(const wchar_t* name) {
  wchar_t value[64];
  const DWORD n = GetEnvironmentVariableW(name, value, 64);
  return n == 0 || n >= 64 ? std::wstring() : std::wstring(value, n);
}
bool Failing(const wchar_t* step) { return Env(L"KELVRA_STAND_IN_FAIL") == step; }

// Adds one to a counter of the record.
void Count(const std::wstring& key) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  const auto it = s.values.find(key);
  s.values[key] = std::to_wstring((it == s.values.end() ? 0 : std::stoi(it->second)) + 1);
}

// Completion handlers run now, or later from the message loop of this thread, as the real runtime's do.
std::deque<std::function<void()>>& Pending() {
  static auto* pending = new std::deque<std::function<void()>>;
  return *pending;
}
void CALLBACK RunPending(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  while (!Pending().empty()) {
    auto next = std::move(Pending().front());
    Pending().pop_front();
    next();
  }
}
void Complete(std::function<void()> fn) {
  if (Env(L"KELVRA_STAND_IN_LATER").empty()) return fn();
  Pending().push_back(std::move(fn));
  SetTimer(nullptr, 0, 0, RunPending);
}

class FakeSettings final : public Fake<wv::ICoreWebView2Settings3, wv::kIID_ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    for (const IID* older : {&wv::kIID_ICoreWebView2Settings, &wv::kIID_ICoreWebView2Settings2}) {
      if (out && IsEqualIID(riid, *older)) {
        *out = static_cast<wv::ICoreWebView2Settings3*>(this);
        AddRef();
        return S_OK;
      }
    }
    return ComObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) override {
    *agent = TaskCopy(L"stand-in");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return S_OK; }
#define KELVRA_SETTING(name, key)                                                   \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                      \
    *value = TRUE;                                                                  \
    return S_OK;                                                                    \
  }                                                                                 \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                       \
    State().Set(key, Flag(value));                                                  \
    return S_OK;                                                                    \
  }
  KELVRA_SETTING(IsScriptEnabled, L"script")
  KELVRA_SETTING(IsWebMessageEnabled, L"webmessage")
  KELVRA_SETTING(AreDefaultScriptDialogsEnabled, L"dialogs")
  KELVRA_SETTING(IsStatusBarEnabled, L"statusbar")
  KELVRA_SETTING(AreDevToolsEnabled, L"devtools")
  KELVRA_SETTING(AreDefaultContextMenusEnabled, L"contextmenus")
  KELVRA_SETTING(AreHostObjectsAllowed, L"hostobjects")
  KELVRA_SETTING(IsZoomControlEnabled, L"zoomcontrol")
  KELVRA_SETTING(IsBuiltInErrorPageEnabled, L"errorpage")
  KELVRA_SETTING(AreBrowserAcceleratorKeysEnabled, L"acceleratorkeys")
#undef KELVRA_SETTING
};

class FakeRequest final : public Fake<wv::ICoreWebView2WebResourceRequest, wv::kIID_ICoreWebView2WebResourceRequest> {
 public:
  explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = TaskCopy(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** headers) override {
    *headers = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::wstring uri_;
};

class FakeResponse final
    : public Fake<wv::ICoreWebView2WebResourceResponse, wv::kIID_ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {
    if (content_) content_->AddRef();
  }
  ~FakeResponse() override {
    if (content_) content_->Release();
  }
  IStream* content_;
  int status_;
  std::wstring reason_, headers_;
};

class FakeResourceArgs final : public Fake<wv::ICoreWebView2WebResourceRequestedEventArgs,
                                           wv::kIID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit FakeResourceArgs(std::wstring uri) : request_(new FakeRequest(std::move(uri))) {}
  ~FakeResourceArgs() override {
    request_->Release();
    if (response_) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv::ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(wv::ICoreWebView2WebResourceResponse** response) override {
    if (response_) response_->AddRef();
    *response = response_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(wv::ICoreWebView2WebResourceResponse* response) override {
    if (response) response->AddRef();
    if (response_) response_->Release();
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) override {
    *deferral = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }
  // Only responses made by the fake environment are accepted.
  FakeResponse* Response() const { return static_cast<FakeResponse*>(response_); }

 private:
  FakeRequest* request_;
  wv::ICoreWebView2WebResourceResponse* response_ = nullptr;
};

class FakeMessageArgs final : public Fake<wv::ICoreWebView2WebMessageReceivedEventArgs,
                                          wv::kIID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessageArgs(std::wstring source, std::wstring message)
      : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = TaskCopy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = TaskCopy(message_);
    return S_OK;
  }

 private:
  std::wstring source_, message_;
};

class FakeNavigationArgs final : public Fake<wv::ICoreWebView2NavigationStartingEventArgs,
                                             wv::kIID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit FakeNavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** headers) override {
    *headers = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    *cancel = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }
  BOOL cancel_ = FALSE;

 private:
  std::wstring uri_;
};

class FakeCompletedArgs final : public Fake<wv::ICoreWebView2NavigationCompletedEventArgs,
                                            wv::kIID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  FakeCompletedArgs(BOOL ok, int status) : ok_(ok), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* ok) override {
    *ok = ok_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = 1;
    return S_OK;
  }

 private:
  BOOL ok_;
  int status_;
};

class FakeNewWindowArgs final : public Fake<wv::ICoreWebView2NewWindowRequestedEventArgs,
                                           wv::kIID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  ~FakeNewWindowArgs() override {
    if (window_) window_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = TaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv::ICoreWebView2* window) override {
    if (window) window->AddRef();
    if (window_) window_->Release();
    window_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv::ICoreWebView2** window) override {
    if (window_) window_->AddRef();
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) override {
    *deferral = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** features) override {
    *features = nullptr;
    return E_NOTIMPL;
  }
  // The runtime opens a window of its own unless the host handled the request; a window the host
  // handed over would open too.
  bool WindowOpens() const { return !handled_ || window_; }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
  wv::ICoreWebView2* window_ = nullptr;
};

// The request for `uri` through the shell's handler; the response it set, or null.
HRESULT Request(const std::wstring& uri, FakeResourceArgs** out) {
  auto& s = State();
  if (!s.resources || !s.webview) return E_UNEXPECTED;
  auto* args = new FakeResourceArgs(uri);
  const HRESULT hr = s.resources->Invoke(s.webview, args);
  *out = args;
  return hr;
}

// Whether the shell's handler cancelled the navigation to `uri`.
BOOL NavigationCancelled(const std::wstring& uri, bool frame) {
  auto& s = State();
  auto* handler = frame ? s.frame_navigation : s.navigation;
  if (!handler) return FALSE;  // nothing registered: nothing refuses
  auto* args = new FakeNavigationArgs(uri);
  handler->Invoke(s.webview, args);
  const BOOL cancelled = args->cancel_;
  args->Release();
  return cancelled;
}

// A document at `source` posts `message` (a string) to the host.
HRESULT PostFromPage(const std::wstring& source, const std::wstring& message) {
  auto& s = State();
  if (!s.messages) return E_UNEXPECTED;
  auto* args = new FakeMessageArgs(source, message);
  const HRESULT hr = s.messages->Invoke(s.webview, args);
  args->Release();
  return hr;
}

#define KELVRA_UNUSED_EVENT(name)                                                                      \
  HRESULT STDMETHODCALLTYPE add_##name(IUnknown*, wv::EventRegistrationToken* token) override {        \
    token->value = 0;                                                                                  \
    return S_OK;                                                                                       \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE remove_##name(wv::EventRegistrationToken) override { return S_OK; }

class FakeWebView final : public Fake<wv::ICoreWebView2, wv::kIID_ICoreWebView2> {
 public:
  ~FakeWebView() override {
    if (State().webview == this) State().webview = nullptr;
  }
  HRESULT STDMETHODCALLTYPE get_Settings(wv::ICoreWebView2Settings** settings) override {
    *settings = new FakeSettings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = TaskCopy(source_);
    return S_OK;
  }
  // Loads like the runtime: asks whether the navigation may start, requests the document through the
  // resource handler and reports how it went.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    State().Set(L"navigated", uri);
    if (NavigationCancelled(uri, false)) return S_OK;
    source_ = uri;
    FakeResourceArgs* args = nullptr;
    BOOL ok = FALSE;
    if (SUCCEEDED(Request(uri, &args)) && args->Response()) ok = args->Response()->status_ == 200;
    if (args) args->Release();
    if (Failing(L"navigation")) ok = FALSE;
    constexpr int kServerUnreachable = 6;
    AddRef();
    Complete([this, ok] {
      if (auto* completed = State().completed) {
        auto* done = new FakeCompletedArgs(ok, ok ? 0 : kServerUnreachable);
        State().Set(L"completedresult", std::to_wstring(static_cast<long>(completed->Invoke(this, done))));
        done->Release();
      }
      // The loaded page's scripts run now: a driver outside may act as the page.
      if (ok && !kelvra::testing::page_link::StartIfAsked([source = source_](const std::wstring& line) {
            if (line == L"close-window")
              PostMessageW(GetAncestor(State().parent, GA_ROOT), WM_CLOSE, 0, 0);
            else
              PostFromPage(source, line);
          }))
        State().Set(L"pagelink", L"failed");
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv::ICoreWebView2NavigationStartingEventHandler* handler,
                                                   wv::EventRegistrationToken* token) override {
    Keep(State().navigation, handler);
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(wv::EventRegistrationToken) override { return S_OK; }
  KELVRA_UNUSED_EVENT(ContentLoading)
  KELVRA_UNUSED_EVENT(SourceChanged)
  KELVRA_UNUSED_EVENT(HistoryChanged)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv::ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    wv::EventRegistrationToken* token) override {
    Keep(State().completed, handler);
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(wv::EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(wv::ICoreWebView2NavigationStartingEventHandler* handler,
                                                        wv::EventRegistrationToken* token) override {
    Keep(State().frame_navigation, handler);
    token->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(wv::EventRegistrationToken) override { return S_OK; }
  KELVRA_UNUSED_EVENT(FrameNavigationCompleted)
  KELVRA_UNUSED_EVENT(ScriptDialogOpening)
  KELVRA_UNUSED_EVENT(PermissionRequested)
  KELVRA_UNUSED_EVENT(ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    State().Set(L"script", script);
    if (handler) handler->Invoke(S_OK, L"1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    auto& s = State();
    {
      std::lock_guard lock(s.mu);
      s.posted.emplace_back(json);
    }
    SetEvent(s.posted_event);
    kelvra::testing::page_link::Send(json);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv::EventRegistrationToken* token) override {
    Keep(State().messages, handler);
    token->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv::EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv::ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   wv::EventRegistrationToken* token) override {
    Keep(State().new_window, handler);
    token->value = 6;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(wv::EventRegistrationToken) override { return S_OK; }
  KELVRA_UNUSED_EVENT(DocumentTitleChanged)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    *title = TaskCopy(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    State().Set(L"devtoolsopened", L"1");
    return S_OK;
  }
  KELVRA_UNUSED_EVENT(ContainsFullScreenElementChanged)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv::EventRegistrationToken* token) override {
    Keep(State().resources, handler);
    token->value = 5;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(wv::EventRegistrationToken) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    State().Set(L"filter", std::wstring(uri) + L" " + std::to_wstring(static_cast<int>(context)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return S_OK;
  }
  KELVRA_UNUSED_EVENT(WindowCloseRequested)

 private:
  std::wstring source_ = L"about:blank";
};

class FakeController final : public Fake<wv::ICoreWebView2Controller4, wv::kIID_ICoreWebView2Controller4> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    for (const IID* older : {&wv::kIID_ICoreWebView2Controller, &wv::kIID_ICoreWebView2Controller2,
                             &wv::kIID_ICoreWebView2Controller3}) {
      if (out && IsEqualIID(riid, *older)) {
        *out = static_cast<wv::ICoreWebView2Controller4*>(this);
        AddRef();
        return S_OK;
      }
    }
    return ComObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR* color) override {
    *color = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR color) override {
    background_ = color;
    State().Set(L"background", std::to_wstring(color.A) + L"," + std::to_wstring(color.R) + L"," +
                                   std::to_wstring(color.G) + L"," + std::to_wstring(color.B));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
    *scale = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override { return S_OK; }
  KELVRA_UNUSED_EVENT(RasterizationScaleChanged)
  HRESULT STDMETHODCALLTYPE get_BoundsMode(int* mode) override {
    *mode = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    State().Set(L"externaldrop", Flag(value));
    return S_OK;
  }
  explicit FakeController(HWND parent) : parent_(parent), webview_(new FakeWebView) {
    State().webview = webview_;
    State().parent = parent;
    State().Set(L"parent", std::to_wstring(reinterpret_cast<UINT_PTR>(parent)));
  }
  ~FakeController() override { webview_->Release(); }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    State().Set(L"bounds", std::to_wstring(bounds.right - bounds.left) + L"x" + std::to_wstring(bounds.bottom - bounds.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    *zoom = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
  KELVRA_UNUSED_EVENT(ZoomFactorChanged)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double) override { return put_Bounds(bounds); }
  HRESULT STDMETHODCALLTYPE MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    Count(L"focus");
    return S_OK;
  }
  KELVRA_UNUSED_EVENT(MoveFocusRequested)
  KELVRA_UNUSED_EVENT(GotFocus)
  KELVRA_UNUSED_EVENT(LostFocus)
  KELVRA_UNUSED_EVENT(AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    parent_ = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Count(L"positionchanged");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    State().Set(L"closed", L"1");
    kelvra::testing::page_link::Stop();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::ICoreWebView2** webview) override {
    if (Failing(L"nowebview")) {
      *webview = nullptr;
      return E_NOINTERFACE;
    }
    webview_->AddRef();
    *webview = webview_;
    return S_OK;
  }

 private:
  HWND parent_;
  RECT bounds_{};
  wv::COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  FakeWebView* webview_;
};

class FakeEnvironment final : public Fake<wv::ICoreWebView2Environment, wv::kIID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!IsWindow(parent)) return E_INVALIDARG;
    handler->AddRef();
    Complete([parent, handler] {
      if (Failing(L"controller")) {
        handler->Invoke(E_ABORT, nullptr);
      } else {
        auto* controller = new FakeController(parent);
        handler->Invoke(S_OK, controller);
        controller->Release();
      }
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv::ICoreWebView2WebResourceResponse** response) override {
    *response = new FakeResponse(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    *version = TaskCopy(L"120.0.0.0");
    return S_OK;
  }
  KELVRA_UNUSED_EVENT(NewBrowserVersionAvailable)
};

#undef KELVRA_UNUSED_EVENT

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (GetEnvironmentVariableW(L"KELVRA_STAND_IN_NO_RUNTIME", nullptr, 0) != 0) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (!handler) return E_POINTER;
  State().Set(L"userdata", user_data_folder ? user_data_folder : L"");
  State().Set(L"checkrunning", Flag(check_running_instance));
  State().Set(L"runtimetype", std::to_wstring(runtime_type));
  State().Set(L"options", options ? L"set" : L"none");
  handler->AddRef();
  Complete([handler] {
    if (Failing(L"environment")) {
      handler->Invoke(E_ACCESSDENIED, nullptr);
    } else {
      auto* environment = new FakeEnvironment;
      handler->Invoke(S_OK, environment);
      environment->Release();
    }
    handler->Release();
  });
  return S_OK;
}

// The page asks for a new window (window.open, a link with target=_blank, a shift-click): whether a
// window opens.
__declspec(dllexport) BOOL KelvraStandInRequestNewWindow(LPCWSTR uri) {
  auto& s = State();
  if (!s.new_window) return TRUE;  // nobody handles it: the runtime opens one
  auto* args = new FakeNewWindowArgs(uri);
  s.new_window->Invoke(s.webview, args);
  const BOOL opens = args->WindowOpens();
  args->Release();
  return opens;
}

// The page asks for `uri`: the response the shell gave (status, reason, headers and body, the texts
// and body allocated with CoTaskMemAlloc), or an error when it gave none.
__declspec(dllexport) HRESULT KelvraStandInRequest(LPCWSTR uri, int* status, LPWSTR* reason, LPWSTR* headers,
                                                   BYTE** body, ULONG* size) {
  FakeResourceArgs* args = nullptr;
  HRESULT hr = Request(uri, &args);
  if (SUCCEEDED(hr) && !args->Response()) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    FakeResponse* response = args->Response();
    *status = response->status_;
    *reason = TaskCopy(response->reason_);
    *headers = TaskCopy(response->headers_);
    STATSTG stat{};
    response->content_->Stat(&stat, STATFLAG_NONAME);
    *size = static_cast<ULONG>(stat.cbSize.QuadPart);
    *body = static_cast<BYTE*>(CoTaskMemAlloc(*size + 1));
    LARGE_INTEGER start{};
    response->content_->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    response->content_->Read(*body, *size, &read);
    *size = read;
  }
  if (args) args->Release();
  return hr;
}

// A document at `source` posts `message` (a string) to the host.
__declspec(dllexport) HRESULT KelvraStandInPostFromPage(LPCWSTR source, LPCWSTR message) {
  return PostFromPage(source, message);
}

// The page (or a frame of it) starts navigating to `uri`; whether the shell cancelled it.
__declspec(dllexport) BOOL KelvraStandInNavigate(LPCWSTR uri, BOOL frame) { return NavigationCancelled(uri, frame); }

// Signalled each time the shell posts a message to the page.
__declspec(dllexport) HANDLE KelvraStandInPostedEvent() { return State().posted_event; }

// The messages the shell posted to the page so far, one a line (CoTaskMemAlloc).
__declspec(dllexport) LPWSTR KelvraStandInPosted() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  std::wstring out;
  for (const auto& message : s.posted) out += message + L"\n";
  return TaskCopy(out);
}

// What the shell did, "key=value" lines (CoTaskMemAlloc).
__declspec(dllexport) LPWSTR KelvraStandInReport() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  std::wstring out;
  for (const auto& [key, value] : s.values) out += key + L"=" + value + L"\n";
  return TaskCopy(out);
}

// Forgets what was recorded, for the next window.
__declspec(dllexport) void KelvraStandInReset() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.values.clear();
  s.posted.clear();
  ResetEvent(s.posted_event);
  for (IUnknown** slot : {reinterpret_cast<IUnknown**>(&s.resources), reinterpret_cast<IUnknown**>(&s.navigation),
                          reinterpret_cast<IUnknown**>(&s.frame_navigation), reinterpret_cast<IUnknown**>(&s.messages),
                          reinterpret_cast<IUnknown**>(&s.completed), reinterpret_cast<IUnknown**>(&s.new_window)}) {
    if (*slot) (*slot)->Release();
    *slot = nullptr;
  }
  s.webview = nullptr;
}

}  // extern "C"

// The Windows window against a stand-in engine library of ours, installed where the runtime's registry
// records say (per user unless a test says otherwise) and started by the shell's own loader. Its fake web
// view records what the shell does and lets the test act as the page: the runtime found from its
// records, the window's style, size and place, the web view's settings, page files served from memory,
// bridge calls answered by web messages, navigation and new windows refused, focus and position passed
// on, every way the web view can fail to start, and a machine without the runtime.
#include <windows.h>
#undef CreateWindow  // the shell's, not the system's macro
#include <objbase.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/host_default.h"
#include "platform/utf16.h"
#include "shell/desktop.h"
#include "shell/page_files.h"
#include "shell/window_host.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"
#include "webview2runtime/windows/stand_in_install.h"

using kelvra::testing::IsOk;

namespace kelvra::shell {
namespace {

namespace fs = std::filesystem;
using kelvra::testing::ScopedEnv;
using kelvra::testing::StandInRuntimeInstall;
using kelvra::testing::TempDir;
using Scope = StandInRuntimeInstall::Scope;

// The stand-in's exports of ours, from the engine library the shell loaded.
struct StandIn {
  HMODULE module = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  fs::path Path() const {
    wchar_t path[MAX_PATH];
    const DWORD n = module ? GetModuleFileNameW(module, path, MAX_PATH) : 0;
    return fs::path(std::wstring(path, n));
  }
  template <class Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  static std::wstring Take(LPWSTR text) {
    std::wstring out = text ? text : L"";
    CoTaskMemFree(text);
    return out;
  }
  std::map<std::wstring, std::wstring> Report() const {
    std::map<std::wstring, std::wstring> values;
    std::wistringstream in(Take(Get<LPWSTR (*)()>("KelvraStandInReport")()));
    for (std::wstring line; std::getline(in, line);) {
      const auto eq = line.find(L'=');
      values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }
  std::wstring Posted() const { return Take(Get<LPWSTR (*)()>("KelvraStandInPosted")()); }
  HANDLE PostedEvent() const { return Get<HANDLE (*)()>("KelvraStandInPostedEvent")(); }
  BOOL Navigate(const wchar_t* uri, BOOL frame) const {
    return Get<BOOL (*)(LPCWSTR, BOOL)>("KelvraStandInNavigate")(uri, frame);
  }
  BOOL RequestNewWindow(const wchar_t* uri) const {
    return Get<BOOL (*)(LPCWSTR)>("KelvraStandInRequestNewWindow")(uri);
  }
  HRESULT PostFromPage(const wchar_t* source, const wchar_t* message) const {
    return Get<HRESULT (*)(LPCWSTR, LPCWSTR)>("KelvraStandInPostFromPage")(source, message);
  }
  struct Response {
    HRESULT hr = E_FAIL;
    int status = 0;
    std::wstring reason, headers;
    std::string body;
  };
  Response Request(const wchar_t* uri) const {
    Response r;
    LPWSTR reason = nullptr, headers = nullptr;
    BYTE* body = nullptr;
    ULONG size = 0;
    r.hr = Get<HRESULT (*)(LPCWSTR, int*, LPWSTR*, LPWSTR*, BYTE**, ULONG*)>("KelvraStandInRequest")(
        uri, &r.status, &reason, &headers, &body, &size);
    r.reason = Take(reason);
    r.headers = Take(headers);
    if (body) r.body.assign(reinterpret_cast<char*>(body), size);
    CoTaskMemFree(body);
    return r;
  }
  void Reset() const {
    if (module) Get<void (*)()>("KelvraStandInReset")();
  }
};

const unsigned char kIndex[] = "<!doctype html><title>Kelvra</title>";
const unsigned char kScript[] = "console.log(1)";
const PageFile kFiles[] = {{"assets/index.js", kScript, sizeof kScript - 1}, {"index.html", kIndex, sizeof kIndex - 1}};

std::shared_ptr<Dispatcher> AddingService() {
  auto service = std::make_shared<Dispatcher>();
  service->Register("Add", {.params = {ArgType::kInteger, ArgType::kInteger},
                            .handler = [](const base::Context&, const nlohmann::json& args)
                                -> base::Result<nlohmann::ordered_json> {
                              return nlohmann::ordered_json(args[0].get<int>() + args[1].get<int>());
                            }});
  return service;
}

// The options the program gives: the machine's registry, theme and data folder.
AppOptions Options() {
  return {.name = "Kelvra Desktop Installer",
          .service = AddingService(),
          .assets = kFiles,
          .host = MachineWindowHost(platform::DefaultHostFacts(), platform::DefaultRegistry())};
}

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { StandIn().Reset(); }
  void TearDown() override { StandIn().Reset(); }

  TempDir runtimes_{"runtimes"};
  // The runtime as an installer without elevation leaves it: per user.
  std::unique_ptr<StandInRuntimeInstall> installed_ =
      std::make_unique<StandInRuntimeInstall>(runtimes_ / "user", Scope::kUser, L"120.0.2210.91");

  std::unique_ptr<Application> NewApp() {
    auto app = Application::Create(Options());
    if (!app) ADD_FAILURE() << app.error().message();
    return app ? std::move(*app) : nullptr;
  }
  // Runs the message loop until the stand-in has seen `count` messages posted to the page (or ten
  // seconds have passed), then closes the window.
  void RunUntilPosted(Application& app, const StandIn& stand_in, size_t count) {
    std::thread closer([&] {
      for (size_t seen = 0; seen < count;) {
        if (WaitForSingleObject(stand_in.PostedEvent(), 10000) != WAIT_OBJECT_0) break;
        std::wistringstream lines(stand_in.Posted());
        seen = 0;
        for (std::wstring line; std::getline(lines, line);) ++seen;
      }
      app.Quit();
    });
    auto ran = app.Run();
    closer.join();
    EXPECT_THAT(ran, IsOk());
  }
};

TEST_F(DesktopWindowsTest, TheWindowIsAFixedCentredFrameWithOnlyACloseButton) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  auto window = app->CreateWindow({.title = "Install Kelvra Apps"});
  ASSERT_THAT(window, IsOk());
  const StandIn stand_in;
  ASSERT_NE(stand_in.module, nullptr);
  auto report = stand_in.Report();
  HWND hwnd = reinterpret_cast<HWND>(std::stoull(report[L"parent"]));
  ASSERT_TRUE(IsWindow(hwnd));

  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_THICKFRAME);  // not resizable
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);  // no icon in the title bar
  wchar_t title[64];
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Install Kelvra Apps");

  // 575 x 120 device-independent pixels of page, at the window's scale.
  const UINT dpi = GetDpiForWindow(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, MulDiv(575, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(120, dpi, 96));
  EXPECT_EQ(report[L"bounds"], std::to_wstring(client.right) + L"x" + std::to_wstring(client.bottom));
  const Bounds bounds = (*window)->GetBounds();
  EXPECT_EQ(bounds.width, 575);
  EXPECT_EQ(bounds.height, 120);

  MONITORINFO monitor{.cbSize = sizeof(MONITORINFO)};
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  EXPECT_NEAR(frame.left + frame.right, monitor.rcWork.left + monitor.rcWork.right, 1);
  EXPECT_NEAR(frame.top + frame.bottom, monitor.rcWork.top + monitor.rcWork.bottom, 1);

  app->Quit();
  EXPECT_TRUE(app->Run());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(stand_in.Report()[L"closed"], L"1");
}

TEST_F(DesktopWindowsTest, TheWebViewShowsOnlyThePageWithoutDevToolsMenusZoomOrDrops) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  const StandIn stand_in;
  auto report = stand_in.Report();
  EXPECT_EQ(report[L"navigated"], L"https://kelvra.invalid/");
  EXPECT_EQ(report[L"filter"], L"https://kelvra.invalid/* 0");
  EXPECT_EQ(report[L"devtools"], L"0");
  EXPECT_EQ(report[L"contextmenus"], L"0");
  EXPECT_EQ(report[L"zoomcontrol"], L"0");
  EXPECT_EQ(report[L"statusbar"], L"0");
  EXPECT_EQ(report[L"hostobjects"], L"0");
  EXPECT_EQ(report[L"webmessage"], L"1");
  EXPECT_EQ(report[L"externaldrop"], L"0");
  EXPECT_EQ(report[L"background"], L"0,255,255,255");  // white, transparent
  EXPECT_NE(report[L"script"].find(L"'kelvraHost'"), std::wstring::npos) << report[L"script"];
  // The runtime keeps its data in the roaming folder, under the program file's name.
  wchar_t appdata[MAX_PATH];
  GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  EXPECT_EQ(report[L"userdata"], std::wstring(appdata) + L"\\test_windows_shell.exe");

  const struct {
    const wchar_t* uri;
    BOOL frame;
    BOOL cancelled;
  } navigations[] = {
      {L"https://kelvra.invalid/index.html", FALSE, FALSE}, {L"https://kelvra.invalid/", TRUE, FALSE},
      {L"https://example.com/", FALSE, TRUE},               {L"https://kelvra.invalid.example/", FALSE, TRUE},
      {L"https://kelvra.invalid@example.com/", TRUE, TRUE},  {L"file:///C:/Windows/win.ini", FALSE, TRUE},
      {L"about:blank", TRUE, TRUE},
  };
  for (const auto& n : navigations) EXPECT_EQ(stand_in.Navigate(n.uri, n.frame), n.cancelled) << n.uri << n.frame;
  app->Quit();
  EXPECT_TRUE(app->Run());
}

TEST_F(DesktopWindowsTest, PageFilesAreServedFromMemoryWithThePagesPolicy) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  const StandIn stand_in;
  const struct {
    const wchar_t* uri;
    int status;
    std::string body;
    const wchar_t* type;
  } cases[] = {
      {L"https://kelvra.invalid/", 200, std::string(reinterpret_cast<const char*>(kIndex)), L"text/html"},
      {L"https://kelvra.invalid/assets/index.js?v=1", 200, "console.log(1)", L"text/javascript"},
      {L"https://kelvra.invalid/missing.js", 404, "", L"text/plain"},
  };
  for (const auto& c : cases) {
    const auto r = stand_in.Request(c.uri);
    ASSERT_EQ(r.hr, S_OK) << c.uri;
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
    EXPECT_NE(r.headers.find(std::wstring(L"Content-Type: ") + c.type), std::wstring::npos) << r.headers;
    EXPECT_EQ(r.headers.find(L"Content-Security-Policy: default-src 'self'") != std::wstring::npos, c.status == 200)
        << r.headers;
  }
  app->Quit();
  EXPECT_TRUE(app->Run());
}

TEST_F(DesktopWindowsTest, ABridgeCallFromThePageIsAnsweredAndEventsReachIt) {
  RegisteredEvents().Register<int>("windowsShellTestEvent");
  auto app = NewApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  const StandIn stand_in;
  // A document of another origin is not heard; the page's own call is answered.
  ASSERT_EQ(stand_in.PostFromPage(L"https://example.com/", LR"({"id":1,"method":"Add","args":[1,1]})"), S_OK);
  ASSERT_EQ(stand_in.PostFromPage(L"https://kelvra.invalid/", LR"({"id":7,"method":"Add","args":[2,3]})"), S_OK);
  app->Events()->EmitEvent("windowsShellTestEvent", 42);
  RunUntilPosted(*app, stand_in, 2);
  const std::wstring posted = stand_in.Posted();
  EXPECT_NE(posted.find(LR"({"id":7,"result":5})"), std::wstring::npos) << posted;
  EXPECT_NE(posted.find(LR"({"event":"windowsShellTestEvent","data":42})"), std::wstring::npos) << posted;
  EXPECT_EQ(posted.find(LR"("id":1)"), std::wstring::npos) << posted;
}

TEST_F(DesktopWindowsTest, WithoutTheRuntimeTheWindowIsNotCreated) {
  ScopedEnv no_runtime("KELVRA_STAND_IN_NO_RUNTIME", "1");
  auto app = NewApp();
  ASSERT_TRUE(app);
  auto window = app->CreateWindow({.title = "Install Kelvra Apps"});
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error().message(), "desktop shell: the WebView2 runtime is not installed");
  EXPECT_FALSE(app->Run());  // no window to run
}

// The engine library is the one the records name, machine before user, loaded by its full path, and
// the environment is asked for as the runtime's own loader asks: joining a running browser, the
// installed runtime, the program's data folder, no options.
TEST_F(DesktopWindowsTest, TheRuntimeIsStartedFromTheFolderItsRecordNames) {
  for (const Scope scope : {Scope::kUser, Scope::kMachine}) {
    SCOPED_TRACE(scope == Scope::kUser ? "per user" : "per machine");
    std::unique_ptr<StandInRuntimeInstall> machine;
    if (scope == Scope::kMachine)
      machine = std::make_unique<StandInRuntimeInstall>(runtimes_ / "machine", Scope::kMachine, L"121.0.2277.83");
    const fs::path folder = machine ? machine->Folder() : installed_->Folder();
    auto app = NewApp();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
    const StandIn stand_in;
    ASSERT_NE(stand_in.module, nullptr);
    EXPECT_TRUE(fs::equivalent(stand_in.Path(), folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"))
        << stand_in.Path().string();
    auto report = stand_in.Report();
    EXPECT_EQ(report[L"checkrunning"], L"1");
    EXPECT_EQ(report[L"runtimetype"], L"0");
    EXPECT_EQ(report[L"options"], L"none");
    app->Quit();
    EXPECT_TRUE(app->Run());
  }
}

// Records that name no usable runtime: a folder that is gone (the next record is used), and with no
// other record, no runtime at all.
TEST_F(DesktopWindowsTest, ARecordWhoseFolderIsGoneIsPassedOver) {
  {
    const StandInRuntimeInstall gone(runtimes_ / "machine", Scope::kMachine, L"121.0.2277.83",
                                     StandInRuntimeInstall::Files::kMissing);
    auto app = NewApp();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
    EXPECT_TRUE(fs::equivalent(StandIn().Path(), installed_->Folder() / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"));
    app->Quit();
    EXPECT_TRUE(app->Run());
  }
  installed_.reset();
  const StandInRuntimeInstall gone(runtimes_ / "elsewhere", Scope::kUser, L"120.0.2210.91",
                                   StandInRuntimeInstall::Files::kMissing);
  auto app = Application::Create(Options());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message(), "desktop shell: the WebView2 runtime is not installed");
}

// Every way the web view can fail to start is an error: at once from CreateWindow when the runtime
// answers during the call, from Run when it answers later and the window closes. None ends as a normal
// close.
TEST_F(DesktopWindowsTest, EveryFailureToStartTheWebViewIsReported) {
  struct Case {
    const char* fail;
    bool later;
    std::string message;
  };
  const Case cases[] = {
      {"environment", false, "desktop shell: the WebView2 runtime could not be started (0x80070005)"},
      {"environment", true, "desktop shell: the WebView2 runtime could not be started (0x80070005)"},
      {"controller", false, "desktop shell: the web view could not be created (0x80004004)"},
      {"controller", true, "desktop shell: the web view could not be created (0x80004004)"},
      {"nowebview", true, "desktop shell: the web view could not be created (0x80004002)"},
      {"navigation", false, "desktop shell: the installer page could not be loaded (web error 6)"},
      {"navigation", true, "desktop shell: the installer page could not be loaded (web error 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fail) + (c.later ? " later" : " at once"));
    ScopedEnv fail("KELVRA_STAND_IN_FAIL", c.fail);
    ScopedEnv later("KELVRA_STAND_IN_LATER", c.later ? "1" : nullptr);
    auto app = NewApp();
    ASSERT_TRUE(app);
    bool loaded = false;
    app->OnFirstLoad([&] { loaded = true; });
    auto window = app->CreateWindow({.title = "Install Kelvra Apps"});
    if (c.later) {
      ASSERT_THAT(window, IsOk());
      auto ran = app->Run();
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().message(), c.message);
    } else {
      ASSERT_FALSE(window);
      EXPECT_EQ(window.error().message(), c.message);
    }
    EXPECT_FALSE(loaded);
    StandIn().Reset();
  }
  // The same runtime answering later without failing: the page loads and the window ends normally.
  ScopedEnv later("KELVRA_STAND_IN_LATER", "1");
  auto app = NewApp();
  ASSERT_TRUE(app);
  bool loaded = false;
  app->OnFirstLoad([&] {
    loaded = true;
    app->Quit();
  });
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  EXPECT_TRUE(app->Run());
  EXPECT_TRUE(loaded);
}

// The shell reads nothing of the machine itself: the runtime's records, the theme and the browser
// data's folder are the caller's.
TEST_F(DesktopWindowsTest, TheMachineComesInThroughTheOptions) {
  {
    AppOptions options = Options();
    options.host.registry = nullptr;
    auto app = Application::Create(std::move(options));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "desktop shell: no registry to find the WebView2 runtime in");
  }
  const TempDir data("webview-data");
  int theme_queries = 0;
  AppOptions options = Options();
  const fs::path folder = data.path() / "browser";
  options.host.web_data_folder = platform::FromWide(folder.wstring()).value_or("");
  options.host.dark_theme = [&theme_queries] {
    ++theme_queries;
    return true;
  };
  auto app = Application::Create(std::move(options));
  ASSERT_THAT(app, IsOk());
  ASSERT_TRUE((*app)->CreateWindow({.title = "Install Kelvra Apps"}));
  EXPECT_EQ(StandIn().Report()[L"userdata"], folder.wstring());
  EXPECT_GE(theme_queries, 1);
  (*app)->Quit();
  EXPECT_TRUE((*app)->Run());
}

// window.open, a link with target=_blank, a shift-click: the request is handled without a window.
TEST_F(DesktopWindowsTest, NoNewWindowEverOpens) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  const StandIn stand_in;
  for (const wchar_t* uri : {L"https://kelvra.invalid/", L"https://example.com/", L"about:blank"})
    EXPECT_FALSE(stand_in.RequestNewWindow(uri)) << fs::path(uri).string();
  app->Quit();
  EXPECT_TRUE(app->Run());
}

// The web view hears when the window moves, takes the keyboard when the window is activated, and the
// browser's own keys are off.
TEST_F(DesktopWindowsTest, TheWebViewFollowsTheWindowsPlaceAndFocus) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  const StandIn stand_in;
  auto report = stand_in.Report();
  EXPECT_EQ(report[L"acceleratorkeys"], L"0");
  HWND hwnd = reinterpret_cast<HWND>(std::stoull(report[L"parent"]));
  const auto count = [&](const wchar_t* key) {
    auto values = stand_in.Report();
    return values.contains(key) ? std::stoi(values[key]) : 0;
  };

  const int moved = count(L"positionchanged");
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  SetWindowPos(hwnd, nullptr, frame.left + 7, frame.top + 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_GT(count(L"positionchanged"), moved);

  // Another window takes the activation, then this one gets it back.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(other);
  SetActiveWindow(other);
  const int focused = count(L"focus");
  SetActiveWindow(hwnd);
  EXPECT_GT(count(L"focus"), focused);
  DestroyWindow(other);
  app->Quit();
  EXPECT_TRUE(app->Run());
}

// An exception in the program's code run from a web view callback stays on the program's side: the
// runtime gets an error result.
TEST_F(DesktopWindowsTest, AnExceptionInACallbackNeverReachesTheRuntime) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  app->OnFirstLoad([] { throw std::runtime_error("first load failed"); });
  ASSERT_TRUE(app->CreateWindow({.title = "Install Kelvra Apps"}));
  EXPECT_EQ(StandIn().Report()[L"completedresult"], std::to_wstring(static_cast<long>(E_UNEXPECTED)));
  app->Quit();
  EXPECT_TRUE(app->Run());
}

}  // namespace
}  // namespace kelvra::shell

// The Windows window against a stand-in loader of ours beside the test program, whose fake web view
// records what the shell does and lets the test act as the page: the window's style, size and place,
// the web view's settings, page files served from memory, bridge calls answered by web messages,
// navigation elsewhere refused, and a machine without the runtime.
#include <windows.h>
#undef CreateWindow  // the shell's, not the system's macro
#include <objbase.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/utf16.h"
#include "shell/desktop.h"
#include "shell/page_files.h"
#include "support/scoped_env.h"

namespace kelvra::shell {
namespace {

using kelvra::testing::ScopedEnv;

// The stand-in's exports of ours, from the loader the shell loaded.
struct StandIn {
  HMODULE module = GetModuleHandleW(L"WebView2Loader.dll");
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

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { StandIn().Reset(); }
  void TearDown() override { StandIn().Reset(); }

  std::unique_ptr<Application> NewApp() {
    auto app = Application::Create({.name = "Kelvra Desktop Installer", .service = AddingService(), .assets = kFiles});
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
    EXPECT_TRUE(ran) << ran.error().message();
  }
};

TEST_F(DesktopWindowsTest, TheWindowIsAFixedCentredFrameWithOnlyACloseButton) {
  auto app = NewApp();
  ASSERT_TRUE(app);
  auto window = app->CreateWindow({.title = "Install Kelvra Apps"});
  ASSERT_TRUE(window) << window.error().message();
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

}  // namespace
}  // namespace kelvra::shell

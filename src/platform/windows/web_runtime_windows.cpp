// The WebView2 loader's two version functions, reached at run time: the program ships no loader, so
// one is used only when it sits beside the program or in the system folder; else the registry answers.
#include <windows.h>
#include <objbase.h>

#include "platform/errors.h"
#include "platform/host_default.h"
#include "platform/utf16.h"
#include "platform/windows/loaded_library.h"
#include "platform/windows/program_path.h"
#include "platform/windows/web_runtime_windows.h"

namespace kelvra::platform::windows {
namespace {

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CompareVersionsFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, int*);

constexpr const char* kGetVersion = "GetAvailableCoreWebView2BrowserVersionString";
constexpr const char* kCompareVersions = "CompareBrowserVersions";

// The folder of this program's file, with a trailing separator.
std::wstring ProgramFolder() {
  const std::wstring path = ProgramPath();
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n) + L"\\";
}

template <class Fn>
base::Result<Fn> LoaderFunction(const LoadedLibrary& loader, const char* name) {
  if (auto fn = loader.Function<Fn>(name)) return fn;
  return base::Fail(base::New(std::string("the WebView2 loader has no ") + name));
}

}  // namespace

base::Result<LoadedLibrary> OpenWebViewLoader(const std::vector<std::wstring>& candidates) {
  for (const auto& path : candidates) {
    auto library = LoadedLibrary::FromPath(path);
    if (library) return library;
  }
  return base::Fail(base::New("the WebView2 loader (WebView2Loader.dll) is neither beside the program nor in the system folder"));
}

bool LoaderWebRuntime::Found() const { return OpenWebViewLoader(candidates_).has_value(); }

base::Result<std::string> LoaderWebRuntime::AvailableBrowserVersion() const {
  auto loader = OpenWebViewLoader(candidates_);
  if (!loader) return base::Fail(loader.error());
  auto get_version = LoaderFunction<GetVersionFn>(*loader, kGetVersion);
  if (!get_version) return base::Fail(get_version.error());
  LPWSTR version = nullptr;
  // No browser folder: the installed Evergreen runtime.
  const HRESULT hr = (*get_version)(nullptr, &version);
  std::wstring text = version ? version : L"";
  if (version) CoTaskMemFree(version);
  if (FAILED(hr)) return base::Fail(SyscallErrorFromErrno(kGetVersion, static_cast<int>(hr)));
  return FromWide(text);
}

base::Result<int> LoaderWebRuntime::CompareBrowserVersions(std::string_view a, std::string_view b) const {
  auto wide_a = ToWideTerminated(a);
  if (!wide_a) return base::Fail(wide_a.error());
  auto wide_b = ToWideTerminated(b);
  if (!wide_b) return base::Fail(wide_b.error());
  auto loader = OpenWebViewLoader(candidates_);
  if (!loader) return base::Fail(loader.error());
  auto compare = LoaderFunction<CompareVersionsFn>(*loader, kCompareVersions);
  if (!compare) return base::Fail(compare.error());
  int result = 0;
  const HRESULT hr = (*compare)(wide_a->c_str(), wide_b->c_str(), &result);
  if (FAILED(hr)) return base::Fail(SyscallErrorFromErrno(kCompareVersions, static_cast<int>(hr)));
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

std::vector<std::wstring> DefaultLoaderPaths() {
  std::vector<std::wstring> paths;
  for (const auto& folder : {ProgramFolder(), SystemFolder()})
    if (!folder.empty()) paths.push_back(folder + kWebViewLoaderName);
  return paths;
}

}  // namespace kelvra::platform::windows

namespace kelvra::platform {

const WebRuntimeHost& DefaultWebRuntimeHost() {
  static const windows::LoaderOrRegistryWebRuntime runtime(windows::DefaultLoaderPaths(), DefaultRegistry());
  static const WebRuntimeHost host{
      .runtime = &runtime,
      .shell = &windows::DefaultShellExecutor(),
      .signatures = &windows::DefaultSignatureCheck(),
      .dialogs = &windows::DefaultMessageBoxes(),
  };
  return host;
}

}  // namespace kelvra::platform

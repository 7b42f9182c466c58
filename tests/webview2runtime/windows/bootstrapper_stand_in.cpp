// Stands in for the runtime's bootstrapper in the Windows tests: after a moment (so a caller that did
// not wait for it would find no report) it writes its command line and working folder to the file
// named by KELVRA_STAND_IN_REPORT, one per line, and ends with the exit code in KELVRA_STAND_IN_EXIT.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n > 0 && n < 1024 ? std::wstring(buffer, n) : std::wstring();
}

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  Sleep(300);
  const std::wstring report = Variable(L"KELVRA_STAND_IN_REPORT");
  if (!report.empty()) {
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    std::ofstream out(report.c_str(), std::ios::binary);
    out << Utf8(GetCommandLineW()) << "\n" << Utf8(std::wstring(cwd, n)) << "\n";
  }
  return std::atoi(Utf8(Variable(L"KELVRA_STAND_IN_EXIT")).c_str());
}

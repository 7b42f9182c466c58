/* A library planted beside the program under the name of one it might load. When any process loads
   it, it appends its own path to the file named by KELVRA_PLANTED_MARKER. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH];
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"KELVRA_PLANTED_MARKER", marker, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written = 0;
  WriteFile(file, path, length * sizeof(wchar_t), &written, NULL);
  WriteFile(file, L"\n", sizeof(wchar_t), &written, NULL);
  CloseHandle(file);
  return TRUE;
}

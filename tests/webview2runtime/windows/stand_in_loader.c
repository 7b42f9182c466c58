/* Stands in for the WebView2 loader library in the Windows tests. The installed version is the value of
   KELVRA_STAND_IN_RUNTIME_VERSION (no runtime when it is unset); versions compare as dotted numbers. */
#include <windows.h>
#include <objbase.h>

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder,
                                                                                           LPWSTR* version) {
  wchar_t value[256];
  DWORD n;
  (void)folder;
  *version = NULL;
  n = GetEnvironmentVariableW(L"KELVRA_STAND_IN_RUNTIME_VERSION", value, 256);
  if (n == 0 || n >= 256) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = (LPWSTR)CoTaskMemAlloc((n + 1) * sizeof(wchar_t));
  if (!*version) return E_OUTOFMEMORY;
  lstrcpyW(*version, value);
  return S_OK;
}

/* The next number of a dotted version, or -1 for text that is not one. */
static long NextNumber(PCWSTR* p) {
  long value = 0;
  if (**p < L'0' || **p > L'9') return -1;
  while (**p >= L'0' && **p <= L'9') value = value * 10 + (*(*p)++ - L'0');
  if (**p == L'.') ++*p;
  else if (**p != 0) return -1;
  return value;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR a, PCWSTR b, int* result) {
  int part;
  if (!a || !b || !result) return E_INVALIDARG;
  for (part = 0; part < 4; ++part) {
    long x = *a ? NextNumber(&a) : 0, y = *b ? NextNumber(&b) : 0;
    if (x < 0 || y < 0) return E_INVALIDARG;
    if (x != y) {
      *result = x < y ? -1 : 1;
      return S_OK;
    }
  }
  *result = 0;
  return S_OK;
}

// Authenticode verification with WinVerifyTrust, and the signer's name from the verified signature's
// own certificate chain. wintrust.dll and crypt32.dll are loaded from the system folder when needed.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/errors.h"
#include "platform/signature_check.h"
#include "platform/utf16.h"
#include "platform/windows/loaded_library.h"
#include "platform/windows/web_runtime_windows.h"

namespace kelvra::platform::windows {
namespace {

using WinVerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, LPVOID);
using ProvDataFromStateDataFn = CRYPT_PROVIDER_DATA*(WINAPI*)(HANDLE);
using ProvSignerFromChainFn = CRYPT_PROVIDER_SGNR*(WINAPI*)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
using ProvCertFromChainFn = CRYPT_PROVIDER_CERT*(WINAPI*)(CRYPT_PROVIDER_SGNR*, DWORD);
using CertGetNameStringFn = DWORD(WINAPI*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);

base::Error LoadError(const char* library, DWORD err) {
  return base::Wrap(std::string("loading ") + library, base::Make<ErrnoError>(static_cast<int>(err)));
}

base::Error Missing(const char* library, const char* function) {
  return base::New(std::string(library) + " has no " + function);
}

// The common name of the certificate's subject.
base::Result<std::string> CommonName(CertGetNameStringFn get_name, PCCERT_CONTEXT cert) {
  void* oid = const_cast<char*>(szOID_COMMON_NAME);
  const DWORD size = get_name(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  if (size <= 1) return base::Fail(base::New("the signing certificate names no subject"));
  std::wstring name(size, L'\0');
  const DWORD got = get_name(cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), size);
  name.resize(got > 0 ? got - 1 : 0);
  return FromWide(name);
}

class Win32SignatureCheck final : public SignatureCheck {
 public:
  base::Result<std::string> VerifiedSigner(const ReadOnlyFile& file) const override {
    const auto wintrust = LoadedLibrary::FromSystemFolder(L"wintrust.dll");
    if (!wintrust) return base::Fail(LoadError("wintrust.dll", wintrust.Error()));
    const auto crypt32 = LoadedLibrary::FromSystemFolder(L"crypt32.dll");
    if (!crypt32) return base::Fail(LoadError("crypt32.dll", crypt32.Error()));
    auto verify = wintrust.Function<WinVerifyTrustFn>("WinVerifyTrust");
    auto prov_data = wintrust.Function<ProvDataFromStateDataFn>("WTHelperProvDataFromStateData");
    auto prov_signer = wintrust.Function<ProvSignerFromChainFn>("WTHelperGetProvSignerFromChain");
    auto prov_cert = wintrust.Function<ProvCertFromChainFn>("WTHelperGetProvCertFromChain");
    auto get_name = crypt32.Function<CertGetNameStringFn>("CertGetNameStringW");
    if (!verify) return base::Fail(Missing("wintrust.dll", "WinVerifyTrust"));
    if (!prov_data || !prov_signer || !prov_cert) return base::Fail(Missing("wintrust.dll", "WTHelper functions"));
    if (!get_name) return base::Fail(Missing("crypt32.dll", "CertGetNameStringW"));

    // The caller holds the file open with writing, renaming and deleting denied, so the file read here
    // by its path is the one it holds.
    auto path = ToWideTerminated(file.Path());
    if (!path) return base::Fail(path.error());
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = path->c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    base::Result<std::string> signer = base::Fail(SyscallErrorFromErrno("WinVerifyTrust", static_cast<int>(status)));
    if (status == ERROR_SUCCESS) {
      CRYPT_PROVIDER_DATA* prov = prov_data(data.hWVTStateData);
      CRYPT_PROVIDER_SGNR* sgnr = prov ? prov_signer(prov, 0, FALSE, 0) : nullptr;
      CRYPT_PROVIDER_CERT* cert = sgnr ? prov_cert(sgnr, 0) : nullptr;
      if (cert && cert->pCert)
        signer = CommonName(get_name, cert->pCert);
      else
        signer = base::Fail(base::New("the verified signature names no signing certificate"));
    }
    // Releases what the verification kept for the helper functions above.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return signer;
  }
};

}  // namespace

const SignatureCheck& DefaultSignatureCheck() {
  static const Win32SignatureCheck check;
  return check;
}

}  // namespace kelvra::platform::windows

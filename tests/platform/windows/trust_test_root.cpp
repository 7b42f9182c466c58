// trust_test_root add|remove: puts the test root of tls_servers.py (PEM in KELVRA_TLS_TEST_ROOT) into
// the user's ROOT certificate store, or takes it out again. A step of its own before the tests run:
// a process's chain engine reads the store once, at its first certificate check, so a root added
// later by the same process is not seen. For Wine's own prefix (Windows would ask the user first).
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "trust_test_root: %s failed: error %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool add = argc == 2 && std::strcmp(argv[1], "add") == 0;
  if (!add && !(argc == 2 && std::strcmp(argv[1], "remove") == 0)) {
    std::fprintf(stderr, "usage: trust_test_root add|remove\n");
    return 2;
  }
  const char* pem = std::getenv("KELVRA_TLS_TEST_ROOT");
  if (!pem || !*pem) {
    std::fprintf(stderr, "trust_test_root: KELVRA_TLS_TEST_ROOT is not set\n");
    return 1;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return Fail("reading the PEM text");
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
    return Fail("reading the PEM text");
  PCCERT_CONTEXT root = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  if (!root) return Fail("CertCreateCertificateContext");
  int code = 0;
  // The user's own registry store of roots, not the collection that also shows the machine's.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (!store) {
    code = Fail("CertOpenStore(ROOT)");
  } else if (add) {
    if (!CertAddCertificateContextToStore(store, root, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      code = Fail("CertAddCertificateContextToStore");
  } else if (PCCERT_CONTEXT found =
                 CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr)) {
    if (!CertDeleteCertificateFromStore(found)) code = Fail("CertDeleteCertificateFromStore");  // frees `found`
  } else {
    code = Fail("finding the test root in the store");
  }
  if (store) CertCloseStore(store, 0);
  CertFreeCertificateContext(root);
  return code;
}

// The throw-away certificate authority: what it writes is usable, and every signature it makes has
// its key's full width, which Wine's certificate check needs (with a short one, every HTTPS
// connection of the Windows programs under Wine fails its certificate check).
#include "dev_pki/dev_pki.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "support/temp_dir.h"

namespace kelvra::dev_pki {
namespace {

// The byte widths of r and s of the certificate's ECDSA signature.
std::pair<int, int> SignatureWidths(const std::filesystem::path& pem) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(pem.c_str(), "r"), std::fclose);
  if (!file) return {-1, -1};
  std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return {-1, -1};
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert.get());
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> ecdsa(d2i_ECDSA_SIG(nullptr, &der, signature->length),
                                                          ECDSA_SIG_free);
  if (!ecdsa) return {-1, -1};
  return {BN_num_bytes(ECDSA_SIG_get0_r(ecdsa.get())), BN_num_bytes(ECDSA_SIG_get0_s(ecdsa.get()))};
}

TEST(DevPki, EachWrittenSetIsUsableAndSignedAtFullWidth) {
  testing::TempDir dir;
  const PkiFiles files = PkiFilesIn(dir.path());
  // 400 signatures: without the re-signing, one in 128 is short, so some would be.
  for (int run = 0; run < 200; ++run) {
    ASSERT_TRUE(WritePki(files, {.dns_names = {"127.0.0.1"}}).has_value());
    ASSERT_TRUE(PkiUsable(files, std::chrono::hours(1))) << "run " << run;
    for (const auto& pem : {files.ca_cert, files.server_cert})
      ASSERT_EQ(SignatureWidths(pem), std::make_pair(32, 32)) << pem << " of run " << run;
  }
}

}  // namespace
}  // namespace kelvra::dev_pki

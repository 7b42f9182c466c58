/*
 * Makes a development PKI with OpenSSL, writes it as PEM files and later checks whether an
 * existing set can still be used. WritePki creates two P-256 keys, then MakeCert builds a
 * self-signed CA and a server certificate signed by that CA, and finally writes the server key,
 * server certificate and CA certificate in that order through WritePem. Sign keeps re-signing
 * until FullWidthSignature accepts the result, and PkiUsable applies the same test when reading
 * the files back. Every helper reports a failure as a base::Status built by Check, and unique_ptr
 * deleters free the OpenSSL objects on each return path.
 */
#include "dev_pki/dev_pki.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace kelvra::dev_pki {
namespace {

// These deleters let Pkey, Cert and Bio free their OpenSSL objects on every early return, so no
// failure path needs its own cleanup.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Turns an OpenSSL success flag into a Status whose message names the step, for example "dev pki:
// X509_sign failed".
base::Status Check(bool ok, const char* what) {
  if (ok) return {};
  return base::Fail(base::New(std::string("dev pki: ") + what + " failed"));
}

// The context carries both the issuer and the subject, so that "hash" and "keyid:always" can be
// computed from their keys. X509_add_ext stores a copy, so the built extension is freed here
// whether or not it was added.
base::Status AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return Check(false, "X509V3_EXT_conf_nid");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return Check(added == 1, "X509_add_ext");
}

// A random positive 128-bit serial number, so that a regenerated authority never reuses one.
base::Status SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Check(false, "RAND_bytes");
  // Clearing the top bit keeps the value below 2^127, so its DER integer needs no extra sign byte
  // and stays at 16 bytes at most.
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return Check(false, "BN_bin2bn");
  const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return Check(ok, "BN_to_ASN1_INTEGER");
}

// Wine's certificate check rejects an ECDSA signature whose r or s is shorter than the key (about one
// signature in 128 has a leading zero byte there), while Windows accepts it; a certificate the Windows
// build is tested against is signed until both have the key's full width. Other signatures pass.
bool FullWidthSignature(const X509* cert, const EVP_PKEY* signer) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  // A missing signature or a non-EC signer counts as full width, so only ECDSA signatures are
  // examined.
  if (signature == nullptr || EVP_PKEY_get_base_id(signer) != EVP_PKEY_EC) return true;
  const unsigned char* der = signature->data;
  ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &der, signature->length);
  // A signature that does not parse as ECDSA counts as not full, and the caller then signs again.
  if (ecdsa == nullptr) return false;
  // For P-256, (256 + 7) / 8 = 32 bytes, so an r or s of 31 bytes rejects the signature.
  const int width = (EVP_PKEY_get_bits(signer) + 7) / 8;
  const bool full = BN_num_bytes(ECDSA_SIG_get0_r(ecdsa)) == width && BN_num_bytes(ECDSA_SIG_get0_s(ecdsa)) == width;
  ECDSA_SIG_free(ecdsa);
  return full;
}

// Signs until the signature has its full width (each ECDSA signature is random).
base::Status Sign(X509* cert, EVP_PKEY* key) {
  // Each X509_sign call replaces the previous signature with a fresh random one; after 64 rejected
  // attempts the certificate is abandoned with an error.
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (X509_sign(cert, key, EVP_sha256()) <= 0) return Check(false, "X509_sign");
    if (FullWidthSignature(cert, key)) return {};
  }
  return Check(false, "a full-width signature");
}

// A null issuer makes the certificate self-signed and a null issuer_key signs it with its own key;
// alt_names is used only when is_ca is false.
struct CertSpec {
  const char* cn;
  X509* issuer = nullptr;  // null: self-signed
  EVP_PKEY* issuer_key = nullptr;
  bool is_ca = false;
  std::string alt_names;
  std::chrono::hours validity;
};

base::Result<Cert> MakeCert(EVP_PKEY* key, const CertSpec& spec) {
  Cert cert(X509_new());
  if (!cert) return base::Fail(Check(false, "X509_new").error());
  X509* x = cert.get();
  // Version value 2 is X.509 v3, which the extensions below need.
  auto ok = Check(X509_set_version(x, 2) == 1, "X509_set_version");
  if (ok) ok = SetRandomSerial(x);
  if (!ok) return base::Fail(ok.error());
  // notBefore is set an hour in the past so that a verifier whose clock runs slightly behind still
  // accepts the certificate; notAfter is now plus the validity, e.g. 24 h gives 86400 s.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(std::chrono::seconds(spec.validity).count()));
  if (auto st = Check(X509_set_pubkey(x, key) == 1, "X509_set_pubkey"); !st) return base::Fail(st.error());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.cn), -1, -1, 0);
  // A self-signed certificate is its own signer, so its issuer name is its own CN and its key
  // identifiers both come from its own key.
  X509* signer = spec.issuer ? spec.issuer : x;
  std::vector<std::pair<int, std::string>> extensions = {{NID_subject_key_identifier, "hash"},
                                                         {NID_authority_key_identifier, "keyid:always"}};
  // A CA may only sign certificates and CRLs, while a server certificate is limited to
  // digitalSignature and serverAuth and names its hosts in subjectAltName.
  if (spec.is_ca) {
    extensions.insert(extensions.end(), {{NID_basic_constraints, "critical,CA:TRUE"},
                                         {NID_key_usage, "critical,keyCertSign,cRLSign"}});
  } else {
    extensions.insert(extensions.end(), {{NID_basic_constraints, "critical,CA:FALSE"},
                                         {NID_key_usage, "critical,digitalSignature"},
                                         {NID_ext_key_usage, "serverAuth"},
                                         {NID_subject_alt_name, spec.alt_names}});
  }
  // The subject name is already set, so a self-signed certificate's issuer name copies its own CN.
  base::Status st = Check(X509_set_issuer_name(x, X509_get_subject_name(signer)) == 1, "X509_set_issuer_name");
  for (const auto& [nid, value] : extensions)
    if (st) st = AddExtension(x, signer, nid, value.c_str());
  if (st) st = Sign(x, spec.issuer_key ? spec.issuer_key : key);
  if (!st) return base::Fail(st.error());
  return cert;
}

// Writes a PEM file through a temporary file and a rename; `private_key` files are created 0600.
base::Status WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  // The temporary file sits next to the target, e.g. "server.key.tmp", so the rename replaces the
  // target in a single step.
  const std::string temp = path.string() + ".tmp";
  // The mode argument only applies when open creates the file; O_TRUNC clears a leftover temporary
  // file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key ? 0600 : 0644);
  if (fd < 0) return base::Fail(base::New("dev pki: create " + temp + ": " + std::strerror(errno)));
  if (key) (void)::fchmod(fd, 0600);  // an older file of that name may have had a wider mode
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) {
    ::close(fd);
    return base::Fail(base::New("dev pki: fdopen " + temp));
  }
  // A non-null cert selects a certificate; otherwise the key is written unencrypted (null cipher),
  // which makes the 0600 mode its only protection.
  const bool written = cert ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose also closes fd, and its result is checked because buffered PEM data is written out
  // then.
  const bool closed = std::fclose(f) == 0;
  // On any failure the temporary file is removed, and an earlier file at path stays as it was.
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return base::Fail(base::New("dev pki: write " + path.string() + " failed"));
  }
  return {};
}

// The Bio is null when the file is missing or cannot be opened; PkiUsable treats that as not
// usable.
Bio OpenRead(const std::filesystem::path& path) { return Bio(BIO_new_file(path.c_str(), "r")); }

}  // namespace

PkiFiles PkiFilesIn(const std::filesystem::path& dir) {
  return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

// Generating the keys and both certificates before writing anything means a failure there leaves
// the existing files untouched.
base::Status WritePki(const PkiFiles& files, const PkiOptions& options) {
  Pkey ca_key(EVP_EC_gen("P-256"));
  Pkey server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return Check(false, "EVP_EC_gen");
  auto ca = MakeCert(ca_key.get(), {.cn = options.ca_name.c_str(), .is_ca = true, .validity = options.validity});
  if (!ca) return base::Fail(ca.error());
  std::string alt_names = "IP:127.0.0.1";
  for (const auto& name : options.dns_names) alt_names += ",DNS:" + name;
  auto server = MakeCert(server_key.get(), {.cn = "127.0.0.1",
                                            .issuer = ca->get(),
                                            .issuer_key = ca_key.get(),
                                            .alt_names = alt_names,
                                            .validity = options.validity});
  if (!server) return base::Fail(server.error());
  // The key first and the trust anchor last: a half-written set never looks complete and usable.
  if (auto st = WritePem(files.server_key, nullptr, server_key.get()); !st) return st;
  if (auto st = WritePem(files.server_cert, server->get(), nullptr); !st) return st;
  return WritePem(files.ca_cert, ca->get(), nullptr);
}

// Reads back all three files and rejects the set on the first failed check, so a partly written or
// mismatched set counts as not usable.
bool PkiUsable(const PkiFiles& files, std::chrono::hours margin) {
  Bio ca_bio = OpenRead(files.ca_cert), cert_bio = OpenRead(files.server_cert), key_bio = OpenRead(files.server_key);
  if (!ca_bio || !cert_bio || !key_bio) return false;
  Cert ca(PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr));
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  Pkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!ca || !cert || !key) return false;
  // Checks that the key file's private key belongs to the server certificate's public key.
  if (X509_check_private_key(cert.get(), key.get()) != 1) return false;
  Pkey ca_public(X509_get_pubkey(ca.get()));
  // Checks that the server certificate was signed with the CA certificate's key.
  if (!ca_public || X509_verify(cert.get(), ca_public.get()) != 1) return false;
  // The CA's self-signature is tested as well, because it too was made with the CA key.
  if (!FullWidthSignature(cert.get(), ca_public.get()) || !FullWidthSignature(ca.get(), ca_public.get())) return false;
  // For example, a margin of 1 h sets limit to now + 3600 s; each notAfter must fall strictly
  // after it.
  std::time_t limit = std::time(nullptr) + std::chrono::seconds(margin).count();
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &limit) > 0 &&
         X509_cmp_time(X509_get0_notAfter(ca.get()), &limit) > 0;
}

}  // namespace kelvra::dev_pki

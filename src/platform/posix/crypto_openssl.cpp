/*
 * SHA-512 hashing and secure random bytes over OpenSSL's EVP and RAND interfaces. Each Sha512 owns
 * one digest context, set up in its constructor; Update feeds data into it, and Final writes out
 * the digest and starts the context over.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto.h"

namespace kelvra::platform {

struct Sha512::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha512::Sha512() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha512(), nullptr); }
Sha512::~Sha512() = default;

void Sha512::Update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

Sha512::Digest Sha512::Final() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
  EVP_DigestInit_ex(impl_->ctx, EVP_sha512(), nullptr);  // ready for reuse
  return d;
}

// RAND_bytes reports success only by returning 1; any other result becomes an error.
base::Status RandomBytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return base::Fail(base::New("secure random source failed"));
  return {};
}

}  // namespace kelvra::platform

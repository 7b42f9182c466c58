// SHA-512 and random bytes of the Windows host, from the system's CNG primitives.
#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "platform/crypto.h"
#include "platform/errors.h"

namespace kelvra::platform {
namespace {

// The provider is opened once for the process; the system keeps it thread-safe.
BCRYPT_ALG_HANDLE Sha512Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA512_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  return provider;
}

}  // namespace

// A hash object that can be finished and reused (BCRYPT_HASH_REUSABLE_FLAG), as Final promises.
struct Sha512::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Impl() {
    if (BCRYPT_ALG_HANDLE provider = Sha512Provider())
      if (!BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG)))
        hash = nullptr;
  }
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha512::Sha512() : impl_(std::make_unique<Impl>()) {}
Sha512::~Sha512() = default;

void Sha512::Update(std::string_view data) {
  if (!impl_->hash) return;
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  while (!data.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max()));
    BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0);
    data.remove_prefix(n);
  }
}

Sha512::Digest Sha512::Final() {
  Digest d{};
  if (impl_->hash) BCryptFinishHash(impl_->hash, d.data(), static_cast<ULONG>(d.size()), 0);  // resets for reuse
  return d;
}

base::Status RandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return base::Fail(base::New("secure random source failed"));
    out = out.subspan(n);
  }
  return {};
}

}  // namespace kelvra::platform

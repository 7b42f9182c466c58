// Versions from the manifest and from installed packages: the semantic-version functions on up to
// three versions split from the input at line feeds. Comparison is a total order (antisymmetric,
// transitive, invalid below valid), and a valid version equals its canonical form, which is valid
// and canonical itself.
#include <array>

#include "base/semver.h"
#include "check.h"

namespace semver = kelvra::base::semver;

namespace {

void CheckOne(std::string_view v) {
  FUZZ_CHECK(semver::Compare(v, v) == 0);
  const std::string canonical = semver::Canonical(v);
  FUZZ_CHECK(canonical.empty() != semver::IsValid(v));
  if (canonical.empty()) return;
  FUZZ_CHECK(semver::IsValid(canonical));
  FUZZ_CHECK(semver::Canonical(canonical) == canonical);
  FUZZ_CHECK(semver::Compare(v, canonical) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = kelvra::fuzz::AsText(data, size);
  std::array<std::string_view, 3> v;
  for (auto& part : v) {
    const std::size_t lf = rest.find('\n');
    part = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  for (std::string_view x : v) CheckOne(x);
  for (std::string_view x : v) {
    for (std::string_view y : v) {
      const int c = semver::Compare(x, y);
      FUZZ_CHECK(c >= -1 && c <= 1);
      FUZZ_CHECK(semver::Compare(y, x) == -c);
      if (semver::IsValid(x) && !semver::IsValid(y)) FUZZ_CHECK(c == 1);
      // Installed versions are written without the "v".
      if (x.starts_with('v') && y.starts_with('v')) {
        const bool older = semver::IsValid(x) && semver::IsValid(y) && c < 0;
        FUZZ_CHECK(semver::isOlderVersion(x.substr(1), y.substr(1)) == older);
      }
      for (std::string_view z : v)
        if (c <= 0 && semver::Compare(y, z) <= 0) FUZZ_CHECK(semver::Compare(x, z) <= 0);
    }
  }
  return 0;
}

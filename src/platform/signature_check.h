// Authenticode signatures of downloaded programs.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace kelvra::platform {

class SignatureCheck {
 public:
  virtual ~SignatureCheck() = default;
  // Verifies the file's embedded signature and its certificate chain with WinVerifyTrust (the generic
  // verify action, no user interface) and returns the signer's name: the common name of the
  // certificate that signed it. A file that is unsigned, altered since signing or signed by an
  // untrusted certificate is an error.
  [[nodiscard]] virtual base::Result<std::string> VerifiedSigner(const ReadOnlyFile& file) const = 0;
};

}  // namespace kelvra::platform

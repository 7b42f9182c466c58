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
  // verify action, no user interface, revocation checked over the whole chain), reading the file
  // through the handle `file` holds, and returns the signer's name: the common name of the
  // certificate that signed it. A file that is unsigned, altered since signing, signed by a revoked
  // certificate or by a chain that does not end at one of the check's accepted roots is an error.
  virtual base::Result<std::string> VerifiedSigner(const ReadOnlyFile& file) const = 0;
};

}  // namespace kelvra::platform

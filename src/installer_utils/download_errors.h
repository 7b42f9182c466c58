// What makes a failed download worth another attempt.
#pragma once

#include "base/error.h"

namespace kelvra::installer_utils {

// Marks an error as worth another attempt; its text is the wrapped error's text.
class transientDownloadError : public base::ErrorNode {
 public:
  explicit transientDownloadError(base::Error err) : err(std::move(err)) {}
  std::string Message() const override { return err.message(); }
  std::vector<base::Error> Causes() const override { return {err}; }

  const base::Error err;
};

base::Error markTransient(base::Error err);

// Transient: a marked error, or an HTTP status of 429 or 500 and above, anywhere in the chain.
bool isTransientDownloadError(const base::Error& err);

}  // namespace kelvra::installer_utils

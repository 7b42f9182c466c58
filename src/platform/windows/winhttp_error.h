// Error codes of WinHTTP (12001 to 12192): Win32 error numbers whose texts live in winhttp.dll rather
// than in the system's message table.
#pragma once

#include <string>

#include "platform/errors.h"

namespace kelvra::platform {

class WinHttpError : public ErrnoError {
 public:
  explicit WinHttpError(unsigned long code) : ErrnoError(static_cast<int>(code)) {}
  std::string Message() const override;
};

}  // namespace kelvra::platform

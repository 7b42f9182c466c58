// Error kinds raised across the installer so that the failure classification can recognise them.
#pragma once

#include <string>

#include "base/error.h"

namespace kelvra::tracking {

// An HTTP request answered with an unwanted status: "http error 503: cause" or "http error 503".
class HTTPError : public base::ErrorNode {
 public:
  explicit HTTPError(int status_code, base::Error err = {}) : StatusCode(status_code), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<base::Error> Causes() const override;

  const int StatusCode;
  const base::Error Err;
};

// A command that ran and ended unsuccessfully. Cmd and Out are redacted by whoever raises it.
class ExitError : public base::ErrorNode {
 public:
  ExitError(int code, std::string cmd, std::string out) : Code(code), Cmd(std::move(cmd)), Out(std::move(out)) {}
  // "Error running <cmd> (code: <code>): <out as a JSON string literal>"
  std::string Message() const override;

  const int Code;
  const std::string Cmd;
  const std::string Out;
};

base::Error NewHTTPError(int status_code, base::Error err = {});
base::Error NewExitError(int code, std::string cmd, std::string out);

extern const base::Error ErrHashMismatch;           // "hash mismatch"
extern const base::Error ErrHashCalculationFailed;  // "hash calculation failed"
extern const base::Error ErrArchiveMissing;         // "archive missing"
extern const base::Error ErrInternal;               // "internal error"
extern const base::Error ErrBadContentLength;       // "bad content length"

}  // namespace kelvra::tracking

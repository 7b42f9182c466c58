#include "tracking/errors.h"

#include "base/json.h"

namespace kelvra::tracking {

std::string HTTPError::Message() const {
  std::string m = "http error " + std::to_string(StatusCode);
  if (Err) m += ": " + Err.message();
  return m;
}

std::vector<base::Error> HTTPError::Causes() const {
  if (!Err) return {};
  return {Err};
}

std::string ExitError::Message() const {
  return "Error running " + Cmd + " (code: " + std::to_string(Code) + "): " + base::JsonQuote(Out);
}

base::Error NewHTTPError(int status_code, base::Error err) {
  return base::Make<HTTPError>(status_code, std::move(err));
}

base::Error NewExitError(int code, std::string cmd, std::string out) {
  return base::Make<ExitError>(code, std::move(cmd), std::move(out));
}

const base::Error ErrHashMismatch = base::Sentinel("hash mismatch");
const base::Error ErrHashCalculationFailed = base::Sentinel("hash calculation failed");
const base::Error ErrArchiveMissing = base::Sentinel("archive missing");
const base::Error ErrInternal = base::Sentinel("internal error");
const base::Error ErrBadContentLength = base::Sentinel("bad content length");

}  // namespace kelvra::tracking

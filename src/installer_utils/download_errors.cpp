#include "installer_utils/download_errors.h"

#include "tracking/errors.h"

namespace kelvra::installer_utils {

base::Error markTransient(base::Error err) { return base::Make<transientDownloadError>(std::move(err)); }

bool isTransientDownloadError(const base::Error& err) {
  if (err.as<transientDownloadError>()) return true;
  auto* http = err.as<tracking::HTTPError>();
  return http && (http->StatusCode == 429 || http->StatusCode >= 500);
}

}  // namespace kelvra::installer_utils

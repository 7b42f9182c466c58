#include "installer_utils/writer_wrapper.h"

#include <fmt/format.h>

#include "installer_utils/artifact_digest.h"

namespace kelvra::installer_utils {

const base::Error ErrTooManyBytes = base::Sentinel("more bytes than expected");

base::Status writerWrapper::Write(std::string_view chunk) {
  if (!hasher_) hasher_ = std::make_unique<PipelinedSha512>();
  if (Context && Context->Done())
    return base::Fail(base::New(fmt::format("paused download at {}/{}", bytesSoFar_, TotalBytes)));
  bytesSoFar_ += static_cast<std::int64_t>(chunk.size());
  // A transfer longer than the expected size can only fail its size check: stop it here, before a
  // progress report past 100 % and before the disk fills with bytes that will be thrown away.
  if (TotalBytes > 0 && bytesSoFar_ > TotalBytes) return base::Fail(ErrTooManyBytes);
  hasher_->Update(chunk);
  if (Progress) Progress(bytesSoFar_, TotalBytes);
  return Out(chunk);
}

std::string writerWrapper::Hash() {
  if (!hasher_) return "";
  if (!digest_) digest_ = sha512Base64(hasher_->Final());
  return *digest_;
}

}  // namespace kelvra::installer_utils

// The writer every received chunk of a download passes through: it hashes the bytes on the fly,
// counts them, reports progress and refuses to go on once the operation is paused or once more
// bytes arrive than were expected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "installer_utils/pipelined_sha512.h"

namespace kelvra::installer_utils {

// "more bytes than expected": the transfer went past the expected total and was stopped there.
extern const base::Error ErrTooManyBytes;

class writerWrapper {
 public:
  using Sink = std::function<base::Status(std::string_view)>;
  using ProgressFunc = std::function<void(std::int64_t bytesSoFar, std::int64_t totalBytes)>;

  writerWrapper(Sink out, std::int64_t totalBytes, ProgressFunc progress = {},
                std::optional<base::Context> context = std::nullopt)
      : Out(std::move(out)), TotalBytes(totalBytes), Progress(std::move(progress)), Context(std::move(context)) {}

  // Takes one chunk: fails without writing when the context has ended ("paused download at n/total")
  // or when the chunk would take the count past a positive TotalBytes (ErrTooManyBytes, counted but
  // not written); otherwise hashes, counts, reports progress and writes it.
  base::Status Write(std::string_view chunk);

  // The standard padded Base64 of the SHA-512 of every chunk taken; "" when none was.
  std::string Hash();

  std::int64_t bytesSoFar() const { return bytesSoFar_; }

 private:
  std::unique_ptr<PipelinedSha512> hasher_;  // hashes on a thread of its own
  std::optional<std::string> digest_;
  std::int64_t bytesSoFar_ = 0;
  Sink Out;
  const std::int64_t TotalBytes;  // zero or negative: no expected total
  ProgressFunc Progress;
  std::optional<base::Context> Context;
};

}  // namespace kelvra::installer_utils

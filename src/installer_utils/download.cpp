#include "installer_utils/download.h"

#include <optional>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/log.h"
#include "base/uri.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_errors.h"
#include "installer_utils/writer_wrapper.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/state_files.h"
#include "tracking/errors.h"

namespace kelvra::installer_utils {

namespace {

constexpr std::string_view kStatus = "desktopWindowsInstaller.status.";

std::string key(std::string_view name) { return std::string(kStatus) + std::string(name); }

void reportPause(checklist::RunStep& step) {
  step.SetLocalizedMessage(key("downloadPaused"));
  step.SetState(checklist::StepPaused);
}

DownloadResult failed(base::Error err, std::int64_t n = 0) { return {.path = {}, .bytesReceived = n, .error = std::move(err)}; }

// "bad content length: wrote n of m bytes", wrapping the sentinel so callers can find it.
base::Error badContentLength(std::int64_t n, std::int64_t expected) {
  return base::Join(fmt::format("{}: wrote {} of {} bytes", tracking::ErrBadContentLength.message(), n, expected),
                    {tracking::ErrBadContentLength});
}

std::string lastPathSegment(std::string_view url) {
  auto uri = base::ParseAbsoluteUri(url);
  std::string_view path = uri ? std::string_view(uri->path) : std::string_view();
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

DownloadResult Downloader::downloadOnce(const base::Context& ctx, std::string_view url, const std::string& fileName,
                                        std::int64_t expectedBytes, std::string_view expectedSha512,
                                        checklist::RunStep& step) const {
  step.SetState(checklist::StepInProgress);
  if (!base::ParseAbsoluteUri(url)) return failed(base::New("invalid download URL"));
  if (auto ok = checkCacheFileName(fileName); !ok) return failed(ok.error());
  const std::string finalPath = platform::JoinPath(folder_, fileName);
  auto suffix = platform::RandomHex(4);
  if (!suffix) return failed(base::Wrap("download failed", suffix.error()));
  const std::string partPath = finalPath + "." + *suffix + ".part";

  // The reply is judged by its head before any file exists: only a 200 gets a partial file.
  std::optional<platform::HttpResponseHead> head;
  std::optional<platform::NewFile> part;
  base::Error openError;
  std::int8_t lastPercent = -1;
  writerWrapper writer(
      [&](std::string_view chunk) { return part->Write(chunk); }, expectedBytes,
      [&](std::int64_t soFar, std::int64_t total) {
        if (total <= 0) return;
        auto percent = static_cast<std::int8_t>(soFar * 100 / total);
        if (percent == lastPercent) return;
        lastPercent = percent;
        step.SetProgressPercentage(percent);
        step.SetLocalizedMessage(key("downloadProgress"),
                                 {{"downloaded", soFar / 1048576}, {"total", total / 1048576}});
      },
      ctx);
  const base::Error stopForStatus = base::New("status is not 200");
  platform::HttpSink sink{
      .on_head = [&](const platform::HttpResponseHead& h) -> base::Status {
        head = h;
        if (h.status != 200) return base::Fail(stopForStatus);
        auto file = platform::NewFile::CreateExclusive(partPath);
        if (!file) {
          openError = file.error();
          return base::Fail(openError);
        }
        part.emplace(std::move(*file));
        return {};
      },
      .on_data = [&](std::string_view chunk) { return writer.Write(chunk); },
  };
  platform::HttpRequest request{.method = "GET", .url = std::string(url)};
  base::Status sent = client_->Stream(ctx, request, sink);
  const std::int64_t n = writer.bytesSoFar();

  if (!head) {
    if (ctx.Done()) {
      reportPause(step);
      return failed(ctx.Err());
    }
    step.SetLocalizedMessage(key("downloadFailed"), {{"error", sent.error().message()}});
    return failed(markTransient(base::Wrap("download failed", sent.error())));
  }
  if (head->status != 200) {
    step.SetLocalizedMessage(key("downloadFailedHttp"), {{"statusCode", head->status}});
    return failed(tracking::NewHTTPError(head->status, base::New("downloading " + std::string(url))));
  }
  if (openError) {
    step.SetLocalizedMessage(key("fileOpenFailed"));
    return failed(base::Wrap("download failed", openError));
  }
  // Dropping the partial file without keeping it removes it; only a complete, verified one is kept.
  base::Status closed = sent ? part->Close() : base::Status{};
  (void)closed;  // a failed close shows up in the checks below or in the rename
  auto discard = [&] {
    if (part) part.reset();
    (void)platform::RemoveFile(partPath);
  };

  if (!sent) {
    discard();
    if (ctx.Done()) {
      reportPause(step);
      return failed(ctx.Err(), n);
    }
    if (sent.error().is(ErrTooManyBytes)) {
      step.SetLocalizedMessage(key("downloadIncomplete"));
      return failed(badContentLength(n, expectedBytes), n);
    }
    step.SetLocalizedMessage(key("downloadFailed"), {{"error", sent.error().message()}});
    base::Error err = base::Wrap("download failed", sent.error());
    // A failure to write our own file will not go away by fetching again.
    return failed(sent.error().as<platform::PathError>() ? err : markTransient(err), n);
  }
  if (head->content_length && n != *head->content_length) {
    discard();
    step.SetLocalizedMessage(key("downloadIncomplete"));
    return failed(markTransient(badContentLength(n, *head->content_length)), n);
  }
  if (expectedBytes >= 1 && n != expectedBytes) {
    discard();
    step.SetLocalizedMessage(key("downloadIncomplete"));
    return failed(badContentLength(n, expectedBytes), n);
  }
  if (!expectedSha512.empty() && expectedSha512 != writer.Hash()) {
    discard();
    step.SetLocalizedMessage(key("verifyFailed"));
    return failed(tracking::ErrHashMismatch, n);
  }
  if (auto moved = platform::RenameReplacing(partPath, finalPath); !moved) {
    discard();
    return failed(base::Wrap("download failed", moved.error()), n);
  }
  step.SetLocalizedMessage(key("downloadSaved"));
  step.SetState(checklist::StepSuccess);
  return {.path = finalPath, .bytesReceived = n, .error = {}};
}

DownloadResult Downloader::DownloadFileToLocaldataCacheFolder(const base::Context& ctx, std::string_view url,
                                                              std::string fileName, std::int64_t expectedBytes,
                                                              std::string_view expectedSha512,
                                                              checklist::RunStep& step) const {
  if (fileName.empty()) fileName = lastPathSegment(url);
  for (std::size_t i = 0;; ++i) {
    DownloadResult result = downloadOnce(ctx, url, fileName, expectedBytes, expectedSha512, step);
    if (!result.error) return result;
    if (base::IsCancellation(result.error) && ctx.Done()) return result;
    if (!isTransientDownloadError(result.error) || i >= std::size(kDownloadRetryWaits)) {
      step.SetLocalizedMessage(key("downloadFailed"), {{"error", result.error.message()}});
      step.SetState(checklist::StepError);
      return result;
    }
    const auto wait = kDownloadRetryWaits[i];
    base::log::Printf("download of {} failed transiently ({}); retrying in {}", fileName, result.error.message(),
                      base::FormatDuration(wait));
    step.SetLocalizedMessage(key("downloadInterrupted"), {{"seconds", wait.count()}});
    if (auto waited = ctx.WaitFor(wait); !waited) {
      reportPause(step);
      return failed(waited.error(), result.bytesReceived);
    }
  }
}

}  // namespace kelvra::installer_utils

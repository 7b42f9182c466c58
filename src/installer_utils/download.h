// Verified downloads of setup programs into the download cache folder: size and SHA-512 checked on
// the fly, transient failures retried after 5 s, 15 s and 45 s, a pause noticed at the next chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "checklist/run_step.h"
#include "platform/http.h"

namespace kelvra::installer_utils {

inline constexpr std::chrono::seconds kDownloadRetryWaits[] = {std::chrono::seconds(5), std::chrono::seconds(15),
                                                               std::chrono::seconds(45)};

struct DownloadResult {
  std::string path;             // the saved file; empty on failure
  std::int64_t bytesReceived = 0;  // of the last attempt
  base::Error error;            // none on success; the cancellation error after a pause
};

class Downloader {
 public:
  // `folder` is the download cache folder, fixed for the process; `client` the shared HTTP client.
  Downloader(std::string folder, std::shared_ptr<platform::HttpClient> client)
      : folder_(std::move(folder)), client_(std::move(client)) {}

  const std::string& folder() const { return folder_; }

  // Saves `url` as `fileName` (the URL path's last segment when empty) in the folder. expectedBytes
  // below 1 and an empty expectedSha512 (standard padded Base64) check nothing. Partial files are
  // private to one attempt ("<fileName>.<random>.part"), so an attempt being cleaned up never touches
  // another's file.
  [[nodiscard]] DownloadResult DownloadFileToLocaldataCacheFolder(const base::Context& ctx, std::string_view url,
                                                                  std::string fileName, std::int64_t expectedBytes,
                                                                  std::string_view expectedSha512,
                                                                  checklist::RunStep& step) const;

 private:
  DownloadResult downloadOnce(const base::Context& ctx, std::string_view url, const std::string& fileName,
                              std::int64_t expectedBytes, std::string_view expectedSha512,
                              checklist::RunStep& step) const;

  std::string folder_;
  std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace kelvra::installer_utils

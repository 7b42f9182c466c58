// A file in the state folder that grows by whole lines: "requests.log" and "uploads.jsonl". Each
// Append writes its lines in one piece and flushes them, so a reader never sees half a batch.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvra::kelvra_service {

class AppendLog {
 public:
  // Opens (creating) the file for appending, mode 0600.
  static base::Result<std::unique_ptr<AppendLog>> Open(const std::filesystem::path& path);
  ~AppendLog();
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;

  // Appends each line followed by "\n"; safe from several threads at once.
  base::Status Append(const std::vector<std::string>& lines);

 private:
  AppendLog(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  std::mutex mu_;
  int fd_;
};

}  // namespace kelvra::kelvra_service

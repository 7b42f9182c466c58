#include "package_fetch.h"

#include <chrono>
#include <optional>

#include "base/context.h"
#include "file_lock.h"
#include "platform/http.h"

namespace kelvra::powershell_emulator {
namespace {

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of "file:///p" (percent escapes undone) or of an absolute path.
base::Result<std::string> LocalPath(std::string_view location) {
  if (location.starts_with("/")) return std::string(location);
  if (!StartsWithFold(location, "file:///")) return base::Fail(base::New("unsupported package location"));
  std::string_view escaped = location.substr(7);
  std::string path;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      path += escaped[i];
      continue;
    }
    int hi = i + 2 < escaped.size() ? HexValue(escaped[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(escaped[i + 2]) : -1;
    if (lo < 0) return base::Fail(base::New("malformed percent escape in the file URL"));
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return base::Fail(base::New("NUL in the file URL"));
  return path;
}

base::Result<std::string> Download(std::string_view url, const FetchProgress& progress) {
  auto client = platform::NewHttpClient({.timeout = std::chrono::minutes(5)});
  std::optional<std::int64_t> total;
  std::string body;
  platform::HttpSink sink{
      .on_head = [&](const platform::HttpResponseHead& head) -> base::Status {
        if (head.status != 200) return base::Fail(base::New("server replied with HTTP status " + std::to_string(head.status)));
        total = head.content_length;
        return {};
      },
      .on_data = [&](std::string_view chunk) -> base::Status {
        if (body.size() + chunk.size() > kMaxPackageBytes)
          return base::Fail(base::New("package larger than " + std::to_string(kMaxPackageBytes) + " bytes"));
        body.append(chunk);
        if (total && *total > 0) progress(std::min(1.0, static_cast<double>(body.size()) / static_cast<double>(*total)));
        return {};
      },
  };
  if (auto done = client->Stream(base::Context::Background(), {.url = std::string(url)}, sink); !done)
    return base::Fail(done.error());
  return body;
}

}  // namespace

base::Result<std::string> FetchPackage(std::string_view location, const FetchProgress& progress) {
  if (StartsWithFold(location, "http://") || StartsWithFold(location, "https://")) return Download(location, progress);
  auto path = LocalPath(location);
  if (!path) return base::Fail(path.error());
  auto data = ReadWholeFile(*path, kMaxPackageBytes);
  if (data) progress(1.0);
  return data;
}

}  // namespace kelvra::powershell_emulator

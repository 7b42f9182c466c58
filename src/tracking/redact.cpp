#include "tracking/redact.h"

#include <mutex>

namespace kelvra::tracking {
namespace {

// The folder fixed by ConfigureRedaction; read on every failure report, written at start-up.
struct ConfiguredFolder {
  std::mutex mu;
  std::string folder;
};

ConfiguredFolder& configured() {
  static ConfiguredFolder instance;
  return instance;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

void replaceAll(std::string& text, const std::string& from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

void replaceVariants(std::string& text, const std::string& path, std::string_view placeholder) {
  for (const std::string& v : pathVariants(path)) replaceAll(text, v, placeholder);
}

bool hasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool isRoot(const std::string& path) {
  std::string_view rest(path);
  if (hasDrive(path)) rest.remove_prefix(2);
  return rest.find_first_not_of("\\/") == std::string_view::npos;
}

}  // namespace

std::array<std::string, 4> pathVariants(const std::string& path) {
  std::string back = path, slash = path;
  for (char& c : back)
    if (c == '/') c = '\\';
  for (char& c : slash)
    if (c == '\\') c = '/';
  return {back, back + "\\", slash, slash + "/"};
}

std::string parentPath(const std::string& path) {
  std::size_t vol = hasDrive(path) ? 2 : 0;
  std::string rest = path.substr(vol);
  while (rest.size() > 1 && isSeparator(rest.back())) rest.pop_back();
  std::size_t last = rest.find_last_of("\\/");
  // A bare name has no parent we could name; "." would match every dot in a message.
  if (last == std::string::npos) return "";
  std::string dir = rest.substr(0, last);
  while (dir.size() > 1 && isSeparator(dir.back())) dir.pop_back();
  if (dir.empty()) dir = rest.substr(0, 1);  // the root keeps its separator
  return path.substr(0, vol) + dir;
}

std::string RedactPIIWithFolder(std::string_view text, const std::string& local_app_data) {
  std::string out(text);
  if (local_app_data.empty()) return out;
  replaceVariants(out, local_app_data, "<LOCALAPPDATA>");
  std::string profile = parentPath(parentPath(local_app_data));
  // A root ("/", "C:\") is no one's profile: replacing it would rewrite every separator.
  if (!profile.empty() && profile != local_app_data && !isRoot(profile))
    replaceVariants(out, profile, "<USERPROFILE>");
  return out;
}

std::string redactionFolder(const platform::HostFacts& host) { return platform::LocalAppData(host); }

void ConfigureRedaction(const platform::HostFacts& host) {
  std::string folder = redactionFolder(host);
  auto& c = configured();
  std::lock_guard lock(c.mu);
  c.folder = std::move(folder);
}

std::string RedactPII(std::string_view text, const platform::HostFacts& host) {
  return RedactPIIWithFolder(text, redactionFolder(host));
}

std::string RedactPII(std::string_view text) {
  std::string folder;
  {
    auto& c = configured();
    std::lock_guard lock(c.mu);
    folder = c.folder;
  }
  return RedactPIIWithFolder(text, folder);
}

}  // namespace kelvra::tracking

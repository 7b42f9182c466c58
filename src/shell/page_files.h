// The installer page's files (index.html, appicon.png, assets/...), built by the page build and
// compiled into the program. The desktop shell and the development server serve them from memory.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kelvra::shell {

struct PageFile {
  const char* name;  // path inside the page folder, "assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;

  std::string_view Name() const { return name; }
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Every embedded page file, sorted by name.
std::span<const PageFile> EmbeddedPageFiles();

// The file a request path names ("/", "/index.html", "/assets/x.js", query and fragment ignored),
// or null when the page has no such file. "/" is index.html.
const PageFile* FindPageFile(std::span<const PageFile> files, std::string_view path);

// The media type to serve a file name with.
std::string_view ContentType(std::string_view name);

}  // namespace kelvra::shell

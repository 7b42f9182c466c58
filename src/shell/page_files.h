// The installer page's files (index.html, appicon.png, assets/...), built by the page build and
// compiled into the program. The desktop shell and the development server serve them from memory.
#pragma once

#include <span>
#include <string_view>

#include "base/embedded_file.h"

namespace kelvra::shell {

using PageFile = base::EmbeddedFile;

// Every embedded page file, sorted by name.
std::span<const PageFile> EmbeddedPageFiles();

// The file a request path names ("/", "/index.html", "/assets/x.js", query and fragment ignored),
// or null when the page has no such file. "/" is index.html.
const PageFile* FindPageFile(std::span<const PageFile> files, std::string_view path);

// The page's Content-Security-Policy, for transports that can send it as a header: only the page's
// own files, data: images, calls to its own origin; no plugins, frames, framing, <base> or forms.
// index.html carries the same policy in a meta element (without frame-ancestors, which only a header
// can set) for the window, whose scheme handler sends no headers.
inline constexpr const char* kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

// The media type to serve a file name with.
std::string_view ContentType(std::string_view name);

}  // namespace kelvra::shell

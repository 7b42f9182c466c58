// The page in the Windows window: the embedded files are served under the page's private host name
// (kPageHostOrigin), answered from memory by the shell through the web view's resource requests.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/page_files.h"
#include "shell/page_origin.h"

namespace kelvra::shell {

// The answer to one request of the web view for an address of the page's host.
struct PageResponse {
  int status = 404;
  std::string reason;
  std::string headers;    // "Name: value" lines joined by CRLF
  std::string_view body;  // the embedded file's bytes, which live as long as the program
};

// The file the address names with its type and the page's Content-Security-Policy, or a 404 the page
// can see for an address that names no file (or is not the page's).
PageResponse ServePage(std::span<const PageFile> files, std::string_view url);

// Run in every document before its own scripts: gives the page the host object its bridge looks for
// (window.kelvraHost.postMessage) over the web view's messages, and hands the host's messages to the
// page's bridge (window.__kelvraBridge.receive). Only documents of the page's host get it.
std::string PageBridgeScript();

}  // namespace kelvra::shell

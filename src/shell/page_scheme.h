// Serves the embedded page files to the web view under a private scheme, from memory.
#pragma once

#include <span>

#include <wx/webview.h>

#include "shell/page_files.h"

namespace kelvra::shell {

class PageSchemeHandler final : public wxWebViewHandler {
 public:
  PageSchemeHandler(const wxString& scheme, std::span<const PageFile> files);
  // The file for "<scheme>://app/<path>"; null (an error the page's request sees) for anything else.
  wxFSFile* GetFile(const wxString& uri) override;

 private:
  std::span<const PageFile> files_;
};

}  // namespace kelvra::shell

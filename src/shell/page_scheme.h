// Serves the embedded page files to the web view under a private scheme, from memory.
#pragma once

#include <map>
#include <memory>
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
  wxFSFile* NewFile(const PageFile& file, const wxString& uri) const;

  std::span<const PageFile> files_;
#ifdef __WXGTK__
  // wx's WebKitGTK backend never deletes the file objects it asks for, so on GTK the handler owns
  // them: one per page file, rewound before each use (requests arrive on the UI thread, one at a time).
  std::map<const PageFile*, std::unique_ptr<wxFSFile>> owned_;
#endif
};

}  // namespace kelvra::shell

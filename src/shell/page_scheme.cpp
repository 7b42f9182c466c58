#include "shell/page_scheme.h"

#include <string>

#include <wx/datetime.h>
#include <wx/filesys.h>
#include <wx/mstream.h>

#include "base/log.h"

namespace kelvra::shell {

PageSchemeHandler::PageSchemeHandler(const wxString& scheme, std::span<const PageFile> files)
    : wxWebViewHandler(scheme), files_(files) {}

wxFSFile* PageSchemeHandler::GetFile(const wxString& uri) {
  const wxScopedCharBuffer buffer = uri.utf8_str();
  const std::string url(buffer.data(), buffer.length());
  const std::string origin = GetName().utf8_string() + "://app";
  const PageFile* file = nullptr;
  if (url.starts_with(origin + "/")) file = FindPageFile(files_, std::string_view(url).substr(origin.size()));
  if (!file) {
    base::log::Warn("page file not found: {}", url);
    return nullptr;  // the web view fails the request, and the page sees the error
  }
#ifdef __WXGTK__
  auto& owned = owned_[file];
  if (!owned) owned.reset(NewFile(*file, uri));
  owned->GetStream()->SeekI(0);
  return owned.get();
#else
  return NewFile(*file, uri);
#endif
}

wxFSFile* PageSchemeHandler::NewFile(const PageFile& file, const wxString& uri) const {
  // The stream reads the embedded bytes in place; they live as long as the program.
  auto* stream = new wxMemoryInputStream(file.data, file.size);
  // The web engine wants the bare media type; module scripts are refused without a script type.
  std::string_view type = ContentType(file.Name());
  type = type.substr(0, type.find(';'));
  return new wxFSFile(stream, uri, wxString::FromUTF8(type.data(), type.size()), wxEmptyString, wxDateTime::Now());
}

}  // namespace kelvra::shell

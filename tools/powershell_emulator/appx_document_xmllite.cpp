// The package document through the system's XmlLite.
#include <windows.h>

#include "appx_document.h"
#include "platform/utf16.h"
#include "platform/windows/xml_reader.h"

namespace kelvra::powershell_emulator {
namespace {

std::wstring_view Text(HRESULT (STDMETHODCALLTYPE IXmlReader::*get)(LPCWSTR*, UINT*), IXmlReader& reader) {
  const wchar_t* text = nullptr;
  UINT length = 0;
  if (FAILED((reader.*get)(&text, &length)) || text == nullptr) return {};
  return {text, length};
}

// An unpaired surrogate reads as empty text, which no checked value may be.
std::string Utf8(std::wstring_view wide) {
  auto text = platform::FromWide(wide);
  return text ? *text : std::string();
}

// The unprefixed Identity attributes of the element the reader is on.
void ReadIdentity(IXmlReader& reader, AppxDocument& read) {
  for (HRESULT hr = reader.MoveToFirstAttribute(); hr == S_OK; hr = reader.MoveToNextAttribute()) {
    if (!Text(&IXmlReader::GetPrefix, reader).empty()) continue;
    const std::wstring_view name = Text(&IXmlReader::GetLocalName, reader);
    const std::string value = Utf8(Text(&IXmlReader::GetValue, reader));
    if (name == L"Name") read.name = value;
    else if (name == L"Version") read.version = value;
    else if (name == L"Publisher") read.publisher = value;
    else if (name == L"ProcessorArchitecture") read.architecture = value;
  }
  reader.MoveToElement();
}

}  // namespace

base::Result<AppxDocument> ReadAppxDocument(std::string_view document) {
  auto created = platform::windows::NewXmlReader(document);
  if (!created) return base::Fail(base::New("XML error: " + created.error().message()));
  IXmlReader* reader = created->get();

  // Depths are counted from the start and end tags: the reader's own depth of an end tag differs
  // between implementations. Only the first Identity, Properties and DisplayName count.
  AppxDocument read;
  bool seen_root = false, seen_identity = false, seen_properties = false, seen_display = false;
  std::size_t open = 0;
  std::size_t properties_depth = 0, display_depth = 0;  // 0: not inside one
  // Each node comes from at least one byte; a reader reporting more is stuck (Wine's may repeat the
  // last text of a cut-off document).
  const std::size_t node_limit = 2 * document.size() + 1;
  std::size_t nodes = 0;
  XmlNodeType type;
  HRESULT hr;
  while ((hr = reader->Read(&type)) == S_OK) {
    if (++nodes > node_limit) return base::Fail(base::New("XML error: the reader does not advance"));
    if (type == XmlNodeType_Element) {
      const std::wstring_view name = Text(&IXmlReader::GetLocalName, *reader);
      const bool empty = reader->IsEmptyElement();
      if (!seen_root) {
        seen_root = true;
        if (name != L"Package") return base::Fail(base::New("the root element is not Package"));
      } else if (open == 1 && name == L"Identity" && !seen_identity) {
        seen_identity = true;
        ReadIdentity(*reader, read);
      } else if (open == 1 && name == L"Properties" && !seen_properties) {
        seen_properties = true;
        if (!empty) properties_depth = open + 1;
      } else if (properties_depth != 0 && open == properties_depth && name == L"DisplayName" && !seen_display) {
        seen_display = true;
        if (!empty) display_depth = open + 1;
      }
      if (!empty) ++open;
    } else if (type == XmlNodeType_EndElement) {
      if (open == 0) return base::Fail(base::New("XML error: an end tag without its start"));
      if (open == display_depth) display_depth = 0;
      if (open == properties_depth) properties_depth = 0;
      --open;
    } else if ((type == XmlNodeType_Text || type == XmlNodeType_CDATA) && display_depth != 0 && open == display_depth) {
      read.display_name += Utf8(Text(&IXmlReader::GetValue, *reader));
    }
  }
  if (hr != S_FALSE) return base::Fail(platform::windows::HresultError("XML error: the document is not well-formed", hr));
  if (!seen_root || open != 0) return base::Fail(base::New("XML error: the document is not complete"));
  if (!seen_identity) return base::Fail(base::New("no Identity element"));
  return read;
}

}  // namespace kelvra::powershell_emulator

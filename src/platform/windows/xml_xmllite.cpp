// XML through XmlLite, a pull parser in System32 on every supported Windows. MinGW has no import
// library for it, so it is loaded from System32 (never from the program's folder) when first needed
// and stays loaded.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <bit>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/windows/xml_reader.h"
#include "platform/xml.h"

namespace kelvra::platform::windows {
namespace {

using CreateXmlReaderFunction = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateXmlReaderFunction LoadCreateXmlReader() {
  static const CreateXmlReaderFunction function = []() -> CreateXmlReaderFunction {
    HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return std::bit_cast<CreateXmlReaderFunction>(GetProcAddress(module, "CreateXmlReader"));
  }();
  return function;
}

}  // namespace

base::Error HresultError(std::string_view what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return base::New(std::string(what) + " (HRESULT " + code + ")");
}

base::Result<ComPtr<IXmlReader>> NewXmlReader(std::string_view document) {
  const CreateXmlReaderFunction createXmlReader = LoadCreateXmlReader();
  if (createXmlReader == nullptr) return base::Fail(base::New("the system's XML reader (xmllite.dll) cannot be loaded"));
  if (document.size() > MAXDWORD) return base::Fail(base::New("XML document too large"));
  ComPtr<IStream> stream(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()), static_cast<UINT>(document.size())));
  if (!stream) return base::Fail(base::New("out of memory for the XML document"));
  IXmlReader* rawReader = nullptr;
  if (HRESULT hr = createXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(&rawReader), nullptr); FAILED(hr))
    return base::Fail(HresultError("the XML reader cannot be created", hr));
  ComPtr<IXmlReader> reader(rawReader);
  if (HRESULT hr = reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit); FAILED(hr))
    return base::Fail(HresultError("the XML reader refuses its settings", hr));
  if (HRESULT hr = reader->SetInput(stream.get()); FAILED(hr))
    return base::Fail(HresultError("the XML reader refuses its input", hr));
  return reader;
}

}  // namespace kelvra::platform::windows

namespace kelvra::platform {
namespace {

using windows::HresultError;

std::wstring_view LocalName(IXmlReader& reader) {
  const wchar_t* name = nullptr;
  UINT length = 0;
  if (FAILED(reader.GetLocalName(&name, &length)) || name == nullptr) return {};
  return {name, length};
}

}  // namespace

base::Result<std::optional<std::string>> XmlElementText(std::string_view document,
                                                        std::span<const std::string_view> path) {
  auto created = windows::NewXmlReader(document);
  if (!created) return base::Fail(created.error());
  windows::ComPtr<IXmlReader> reader = std::move(*created);

  std::vector<std::wstring> wanted;
  for (std::string_view name : path) wanted.push_back(ToWide(name));

  // The chosen chain: the root element, then the first child of each wanted name. `matched` counts
  // the names found so far; the element last chosen is at depth `matched`. Once it ends, no later
  // element can be chosen, but the rest of the document is still read to find any error in it.
  // Depths are counted here from the start and end tags rather than asked of the reader, whose
  // depth of an end tag differs between implementations.
  bool seenRoot = false;
  bool closed = false;
  std::size_t open = 0;
  std::size_t matched = 0;
  std::optional<std::wstring> text;
  // Every node comes from at least one byte of the document, except the ends of elements still open
  // when the input runs out, which a reader may report without input of their own: a reader that
  // reports more nodes than that is stuck (Wine's repeats the last text of a cut-off document).
  const std::size_t node_limit = 2 * document.size() + 1;
  std::size_t nodes = 0;
  XmlNodeType type;
  HRESULT hr;
  while ((hr = reader->Read(&type)) == S_OK) {
    if (++nodes > node_limit) return base::Fail(base::New("malformed XML: the reader does not advance"));
    switch (type) {
      case XmlNodeType_Element: {
        const std::size_t depth = open;
        bool chosen = false;
        if (!seenRoot) {
          seenRoot = chosen = true;
        } else if (!closed && matched < wanted.size() && depth == matched + 1 &&
                   LocalName(*reader) == wanted[matched]) {
          ++matched;
          chosen = true;
        }
        if (chosen && matched == wanted.size()) text.emplace();
        // An empty element has no end tag: it ends here.
        if (!reader->IsEmptyElement())
          ++open;
        else if (chosen)
          closed = true;
        break;
      }
      case XmlNodeType_EndElement:
        if (open == 0) return base::Fail(base::New("malformed XML: an end tag without its start"));
        --open;
        if (!closed && open == matched) closed = true;
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
        if (text && !closed && open == matched + 1) {
          const wchar_t* value = nullptr;
          UINT length = 0;
          if (FAILED(reader->GetValue(&value, &length))) return base::Fail(base::New("malformed XML: no text"));
          text->append(value, length);
        }
        break;
      default:
        break;
    }
  }
  if (hr != S_FALSE) {
    UINT line = 0, column = 0;
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
    return base::Fail(HresultError("malformed XML at line " + std::to_string(line) + ", column " +
                                       std::to_string(column),
                                   hr));
  }
  if (!seenRoot) return base::Fail(base::New("malformed XML: no root element"));
  if (open != 0) return base::Fail(base::New("malformed XML: the document ends inside an element"));
  if (!text) return std::optional<std::string>{};
  auto utf8 = FromWide(*text);
  if (!utf8) return base::Fail(utf8.error());
  return std::optional<std::string>{std::move(*utf8)};
}

}  // namespace kelvra::platform

// An XmlLite reader over a document in memory, for the XML readers of this host. XmlLite has no
// MinGW import library, so it is loaded from System32 (never from the program's folder) when first
// needed and stays loaded.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <xmllite.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::platform::windows {

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// "<what> (HRESULT 0x...)".
base::Error HresultError(std::string_view what, HRESULT hr);

// A reader positioned before the first node of `document` (which it keeps a reference to), with
// document type declarations refused.
base::Result<ComPtr<IXmlReader>> NewXmlReader(std::string_view document);

}  // namespace kelvra::platform::windows

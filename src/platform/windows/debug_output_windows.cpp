// Debug records go to the debugger output stream, one OutputDebugStringW call per record.
#include <windows.h>

#include "platform/debug_output.h"

namespace kelvra::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

base::Status WriteDebugString(std::string_view text) {
  auto wide = ToUtf16(text);
  if (!wide) return base::Fail(wide.error());
  OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide->c_str()));
  return {};
}

}  // namespace kelvra::platform

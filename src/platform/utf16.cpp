#include "platform/utf16.h"

#include <cstdint>

#include "base/utf8.h"
#include "platform/debug_output.h"

namespace kelvra::platform {
namespace {

// A wider wchar_t (Linux) holds one unit per character; one beyond 16 bits is no UTF-16.
template <class Unit>
bool FitsUtf16(Unit unit) {
  if constexpr (sizeof(Unit) > sizeof(char16_t))
    return static_cast<std::uint32_t>(unit) <= 0xFFFF;
  else
    return true;
}

}  // namespace

std::wstring ToWide(std::string_view utf8) {
  const std::u16string units = base::utf8::ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

base::Result<std::wstring> ToWideTerminated(std::string_view utf8) {
  auto units = ToUtf16(utf8);
  if (!units) return base::Fail(units.error());
  return std::wstring(units->begin(), units->end());
}

base::Result<std::string> FromWide(std::wstring_view wide) {
  std::u16string units;
  units.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (!FitsUtf16(wide[i]))
      return base::Fail(base::New("UTF-16 code unit out of range at code unit " + std::to_string(i)));
    units += static_cast<char16_t>(wide[i]);
  }
  return base::utf8::FromUtf16(units);
}

}  // namespace kelvra::platform

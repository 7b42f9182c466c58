// UTF-8 decoding shared by the quoting and JSON writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvra::base::utf8 {

// Decodes one code point at s[i]. On success returns it and sets len (1..4); on a byte that does
// not start a valid, shortest-form sequence (surrogates excluded) returns -1 with len = 1.
char32_t constexpr kInvalid = static_cast<char32_t>(-1);
char32_t Decode(std::string_view s, std::size_t i, std::size_t& len);

void Append(std::string& out, char32_t cp);

// Calls fn(code point) for each character of `s`, with U+FFFD for each invalid byte.
template <class F>
void ForEachReplacingInvalid(std::string_view s, F&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t cp = Decode(s, i, len);
    fn(cp == kInvalid ? char32_t{0xFFFD} : cp);
    i += len;
  }
}

// The text with every invalid byte replaced by U+FFFD.
std::string Sanitize(std::string_view s);
bool IsValid(std::string_view s);
// The text with each maximal ill-formed subpart (the longest start of a well-formed sequence that
// breaks off, or else one byte) replaced by one U+FFFD, the Unicode recommended practice that the
// web's and most languages' decoders follow: "\xE2\x82" is one replacement, "\xFF\xFE" two.
std::string ReplaceIllFormed(std::string_view s);

// The text as UTF-16 code units, characters above U+FFFF as surrogate pairs, each invalid byte as
// U+FFFD. A NUL stays a NUL: callers that need a terminated string check for it themselves.
std::u16string ToUtf16(std::string_view s);
// UTF-16 code units as UTF-8; an unpaired surrogate is an error.
Result<std::string> FromUtf16(std::u16string_view s);

// Unicode white space (the White_Space property): ASCII \t \n \v \f \r and space, NEL, NBSP, the
// Ogham space mark, U+2000..U+200A, the line and paragraph separators, narrow NBSP, the medium
// mathematical space and the ideographic space.
bool IsSpace(char32_t r);
// The text without the white space at both ends.
std::string_view TrimSpace(std::string_view s);

// Text from outside as it may travel in a message: at most `max` bytes of `s`, cut where no
// character is split, then marked "… (N bytes)" with the size of `s`. A `cut` text is itself only
// the beginning of a longer one: it is always marked, as "… (more than N bytes)".
std::string Excerpt(std::string_view s, std::size_t max, bool cut = false);

}  // namespace kelvra::base::utf8

// The platform's one Unicode layer: what well-formed UTF-8 and UTF-16 are,
// the conversions between them, and case-insensitive comparison. Every
// conversion in the platform goes through these, so bad input is treated
// one way everywhere. Depends on the standard library and utf8proc only
// (and the ground's UTF-8 decoder, base/Utf8.h, and vexbase/Export.h, which
// marks what the tests call).
//
// Well-formed UTF-8 is Unicode's table of byte sequences: no overlong forms,
// no encoded surrogates, nothing above U+10FFFF. Well-formed UTF-16 pairs
// every surrogate; a lone one is ill-formed. Where text is replaced rather
// than refused, each maximal subpart of an ill-formed UTF-8 sequence, and
// each lone surrogate, becomes one U+FFFD (so "\xED\xA0\x80" gives three).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Utf8.h"
#include "vexbase/Export.h"

namespace vx::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

constexpr bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
constexpr bool isLeadSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isTrailSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// A code point that UTF-8 and UTF-16 can carry: not a surrogate, at most U+10FFFF.
constexpr bool isScalarValue(char32_t c) { return c <= 0x10FFFF && !isSurrogate(c); }

// ---- one code point ------------------------------------------------------

// decodeUtf8 (one code point of UTF-8) is the ground's: base/Utf8.h.

// The code point at units[i], i < units.size(); i moves past it. A pair
// gives its code point; a lone surrogate gives its own value (the caller
// replaces or refuses it).
VX_VISIBLE_TO_TESTS char32_t decodeUtf16(std::u16string_view units, std::size_t& i);

// The encoders take any value; one that is no scalar value (a surrogate,
// anything above U+10FFFF) is written as U+FFFD.
// Bytes of c in UTF-8: 1 to 4 (3 for what is written as U+FFFD).
constexpr std::size_t utf8Length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : (c < 0x10000 || !isScalarValue(c)) ? 3 : 4;
}
// Writes c's UTF-8 form to out (room for 4 bytes); returns its length.
VX_VISIBLE_TO_TESTS std::size_t encodeUtf8(char32_t c, char* out);
VX_VISIBLE_TO_TESTS void appendUtf8(std::string& out, char32_t c);
VX_VISIBLE_TO_TESTS void appendUtf16(std::u16string& out, char32_t c);

// ---- whole texts ----------------------------------------------------------

// Strict: false for ill-formed input, and `out` is then left as it was.
VX_VISIBLE_TO_TESTS bool appendUtf8ToUtf16(std::u16string& out, std::string_view bytes);
VX_VISIBLE_TO_TESTS bool appendUtf16ToUtf8(std::string& out, std::u16string_view units);

// Replacing: one U+FFFD per maximal subpart, per lone surrogate.
VX_VISIBLE_TO_TESTS void appendUtf8ToUtf16Replacing(std::u16string& out, std::string_view bytes);
VX_VISIBLE_TO_TESTS void appendUtf16ToUtf8Replacing(std::string& out, std::u16string_view units);

// As above, into a new string.
VX_VISIBLE_TO_TESTS std::u16string utf8ToUtf16Replacing(std::string_view bytes);
VX_VISIBLE_TO_TESTS std::string utf16ToUtf8Replacing(std::u16string_view units);

// ---- bounded -------------------------------------------------------------

struct Converted {
  std::size_t units;  // UTF-16 units read
  std::size_t bytes;  // bytes written (or counted)
};
// UTF-8 for the leading units of `units`, at most `capacity` bytes, whole
// characters only: stops before the first one that does not fit. A lone
// surrogate is written as `loneSurrogate` (U+FFFD unless given, which takes
// three bytes for its one unit). With `out` null nothing is written and the
// bytes are only counted (pass SIZE_MAX to measure the whole text).
VX_VISIBLE_TO_TESTS Converted utf16ToUtf8Bounded(std::u16string_view units, char* out, std::size_t capacity,
                                                 std::string_view loneSurrogate = kReplacementUtf8);

// ---- case ----------------------------------------------------------------

// Orders a and b ignoring case: <0, 0 or >0 as the full case foldings of
// both texts (Unicode's default, not the Turkic one) compare in UTF-16 code
// unit order. A lone surrogate stands for itself.
VX_VISIBLE_TO_TESTS int compareCaseFolded(std::u16string_view a, std::u16string_view b);

}  // namespace vx::unicode

// The Unicode layer: what is well-formed, how ill-formed input is replaced or
// refused, the bounded conversion, and case-insensitive order. Rows give the
// input and the exact output; the replacement counts are those of the
// maximal-subpart practice (one U+FFFD per maximal subpart).
#include "text/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>


namespace {

using namespace std::string_view_literals;
namespace unicode = vx::unicode;

// Units as hex, for readable failures.
std::string hex(std::u16string_view units) {
  std::string out;
  char buffer[8];
  for (char16_t u : units) {
    // Four hex digits, a space and the terminating NUL take six bytes, so the buffer of eight has
    // room for any 16-bit unit.
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  return out;
}
// The byte overload prints two digits per byte. Comparing these strings instead of the raw text
// makes a mismatch in unprintable or ill-formed bytes readable in the failure message.
std::string hex(std::string_view bytes) {
  std::string out;
  char buffer[8];
  for (char b : bytes) {
    // The cast goes through unsigned char because plain char may be signed: byte C3 would
    // otherwise widen to FFFFFFC3, which no longer fits the buffer and would be cut short.
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(b));
    out += buffer;
  }
  return out;
}

// A row from UTF-8: the replacing conversion's result, and whether the
// bytes are well-formed (then the strict conversion gives the same units).
struct FromUtf8 {
  const char* name;
  // Rows that contain a NUL need the sv suffix on their literal. Built from a plain pointer, the
  // view would stop at the first NUL and "\0" would become an empty row.
  std::string_view bytes;
  // Expected output of the replacing conversion, so for an ill-formed row it already contains the
  // U+FFFD units. The strict conversion is held to it only when wellFormed is true.
  std::u16string_view units;
  bool wellFormed;
};

// Runs each row through every UTF-8 to UTF-16 route: the replacing conversion that returns a
// string, the strict append, the replacing append, and a loop over the single code point decoder.
// They all have to agree on the one expected result, so a new row tests them together.
void expectFromUtf8(const std::vector<FromUtf8>& rows) {
  for (const FromUtf8& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hex(unicode::utf8ToUtf16Replacing(row.bytes)), hex(row.units));
    // The string starts non-empty so that two things show: success appends after existing text,
    // and failure leaves that text exactly as it was, without the units converted before the bad
    // byte. For "a" followed by C3 the result must still be "kept", not "kepta".
    std::u16string strict = u"kept";
    EXPECT_EQ(unicode::appendUtf8ToUtf16(strict, row.bytes), row.wellFormed);
    EXPECT_EQ(hex(strict), hex(row.wellFormed ? u"kept" + std::u16string(row.units) : u"kept"));
    std::u16string appended = u">";
    unicode::appendUtf8ToUtf16Replacing(appended, row.bytes);
    EXPECT_EQ(hex(appended), hex(u">" + std::u16string(row.units)));
    // Code point by code point, over a view and over NUL-terminated bytes
    // (these rows hold a NUL only where the view ends or as U+0000 itself).
    std::u16string stepped;
    // The copy supplies a NUL after the last byte, which a view does not promise. The pointer
    // overload of decodeUtf8 gets no length, so that NUL is what ends a sequence truncated at the
    // end of the row.
    const std::string terminated(row.bytes);
    // The view's index i controls the loop, and j follows it through the terminated copy. Both are
    // advanced by the decoder itself, which takes them by reference, so the loop header has no
    // increment.
    for (std::size_t i = 0, j = 0; i < row.bytes.size();) {
      const std::size_t before = i;
      const char32_t c = unicode::decodeUtf8(row.bytes, i);
      // Each call has to consume at least one byte, ill-formed input included. A decoder that
      // stayed in place would keep this loop from ending.
      EXPECT_GT(i, before);
      // The decoder reports an ill-formed subpart as kIllFormed, distinct from a genuine U+FFFD in
      // the input. Turning it into kReplacement here makes the stepped text comparable with the
      // replacing conversion.
      unicode::appendUtf16(stepped, c == unicode::kIllFormed ? unicode::kReplacement : c);
      const char32_t d = unicode::decodeUtf8(terminated.c_str(), j);
      // Equal indexes after every step mean both overloads cut ill-formed input into the same
      // subparts. Comparing only the final text could miss a difference in where they stopped.
      EXPECT_EQ(j, i) << "at byte " << before;
      EXPECT_EQ(d, c) << "at byte " << before;
    }
    EXPECT_EQ(hex(stepped), hex(row.units));
  }
}

// A row from UTF-16: the replacing conversion's bytes, and whether the
// units are well-formed (no lone surrogate).
struct FromUtf16 {
  const char* name;
  std::u16string_view units;
  std::string_view bytes;
  bool wellFormed;
};

// The mirror of expectFromUtf8 for the other direction, with the same four routes and the same
// "kept" check that a refused conversion leaves its output alone.
void expectFromUtf16(const std::vector<FromUtf16>& rows) {
  for (const FromUtf16& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hex(unicode::utf16ToUtf8Replacing(row.units)), hex(row.bytes));
    std::string strict = "kept";
    EXPECT_EQ(unicode::appendUtf16ToUtf8(strict, row.units), row.wellFormed);
    EXPECT_EQ(hex(strict), hex(row.wellFormed ? "kept" + std::string(row.bytes) : "kept"));
    std::string appended = ">";
    unicode::appendUtf16ToUtf8Replacing(appended, row.units);
    EXPECT_EQ(hex(appended), hex(">" + std::string(row.bytes)));
    std::string stepped;
    // No mapping to U+FFFD is needed in this loop: decodeUtf16 hands back a lone surrogate as its
    // own value, and appendUtf8 writes EF BF BD for it because a surrogate is no scalar value.
    for (std::size_t i = 0; i < row.units.size();) unicode::appendUtf8(stepped, unicode::decodeUtf16(row.units, i));
    EXPECT_EQ(hex(stepped), hex(row.bytes)) << "a lone surrogate encodes as U+FFFD";
  }
}

}  // namespace

// The rows sit on both sides of each change in encoded length (7F and 80, 7FF and 800, FFFF and
// 10000) and on both sides of the surrogate gap, where an off-by-one in a range check would show.
TEST(Unicode, Utf8WellFormedEdgeValues) {
  expectFromUtf8({
      {"empty", ""sv, u"", true},
      {"U+0000", "\0"sv, u"\0"sv, true},
      {"U+007F, the last single byte", "\x7F"sv, u"\x7F", true},
      {"U+0080, the first of two bytes", "\xC2\x80"sv, u"\x80", true},
      {"U+07FF, the last of two bytes", "\xDF\xBF"sv, u"\u07FF", true},
      {"U+0800, the first of three bytes", "\xE0\xA0\x80"sv, u"\u0800", true},
      {"U+D7FF, just below the surrogates", "\xED\x9F\xBF"sv, u"\uD7FF", true},
      {"U+E000, just above the surrogates", "\xEE\x80\x80"sv, u"\uE000", true},
      {"U+FFFD itself", "\xEF\xBF\xBD"sv, u"\uFFFD", true},
      {"U+FFFF, the last of three bytes", "\xEF\xBF\xBF"sv, u"\uFFFF", true},
      {"U+10000, the first of four bytes", "\xF0\x90\x80\x80"sv, u"\U00010000", true},
      {"U+10FFFF, the last code point", "\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF", true},
      {"mixed lengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"sv, u"a\u00E9\u20AC\U0001F600z", true},
  });
}

// A subpart runs as long as the bytes could still begin a valid sequence. E2 82 could, so the two
// bytes give one U+FFFD. E0 80 80 could not, since E0 must be followed by A0 to BF: E0 is replaced
// alone, then each 80 as a stray, which makes three. The same restriction on the second byte
// splits ED A0 80 and F4 90 80 80 into single bytes.
TEST(Unicode, Utf8IllFormedGivesOneReplacementPerMaximalSubpart) {
  expectFromUtf8({
      {"truncated two-byte sequence at the end", "a\xC3"sv, u"a\uFFFD", false},
      {"truncated three-byte sequence", "\xE2\x82"sv, u"\uFFFD", false},
      {"truncated three-byte sequence before ASCII", "a\xE2\x82z"sv, u"a\uFFFDz", false},
      {"truncated four-byte sequence", "\xF0\x9F\x98"sv, u"\uFFFD", false},
      {"truncated sequence before a whole one", "\xF0\x9F\x98\xF0\x9F\x98\x80"sv, u"\uFFFD\U0001F600", false},
      {"a lead before another lead", "\xE2\xE2\x82\xAC"sv, u"\uFFFD\u20AC", false},
      {"NUL ends a sequence", "\xC3\0"sv, u"\uFFFD\0"sv, false},
      {"overlong C0 80", "\xC0\x80"sv, u"\uFFFD\uFFFD", false},
      {"overlong C1 BF", "\xC1\xBF"sv, u"\uFFFD\uFFFD", false},
      {"overlong E0 80 80", "\xE0\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD", false},
      {"overlong E0 9F BF", "\xE0\x9F\xBF"sv, u"\uFFFD\uFFFD\uFFFD", false},
      {"overlong F0 80 80 80", "\xF0\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate ED A0 80", "\xED\xA0\x80"sv, u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate ED BF BF", "\xED\xBF\xBF"sv, u"\uFFFD\uFFFD\uFFFD", false},
      {"encoded surrogate pair (CESU-8)", "\xED\xA0\xBD\xED\xB8\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
       false},
      {"above U+10FFFF: F4 90 80 80", "\xF4\x90\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"above U+10FFFF: F5 80 80 80", "\xF5\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"above U+10FFFF: F7 BF BF BF", "\xF7\xBF\xBF\xBF"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"stray continuation 80", "\x80"sv, u"\uFFFD", false},
      {"stray continuation BF after ASCII", "a\xBF"sv, u"a\uFFFD", false},
      {"two stray continuations", "\x80\x80"sv, u"\uFFFD\uFFFD", false},
      {"lone lead at the end", "a\xF0"sv, u"a\uFFFD", false},
      {"lone E0 at the end", "\xE0"sv, u"\uFFFD", false},
      {"five-byte form F8", "\xF8\x88\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"six-byte form FC", "\xFC\x84\x80\x80\x80\x80"sv, u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"FE", "\xFE"sv, u"\uFFFD", false},
      {"FF", "\xFF"sv, u"\uFFFD", false},
      {"FE FF (a UTF-16 byte order mark)", "\xFE\xFF"sv, u"\uFFFD\uFFFD", false},
  });
}

// A lead pairs only with the unit directly after it. In D800 D800 DC00 the first lead is therefore
// replaced and the second still forms U+10000 with the trail, giving EF BF BD F0 90 80 80.
TEST(Unicode, Utf16PairsAndLoneSurrogates) {
  expectFromUtf16({
      {"empty", u"", ""sv, true},
      {"U+0000", u"\0"sv, "\0"sv, true},
      {"U+007F and U+0080", u"\x7F\x80", "\x7F\xC2\x80"sv, true},
      {"U+07FF and U+0800", u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"sv, true},
      {"U+FFFF", u"\uFFFF", "\xEF\xBF\xBF"sv, true},
      {"a pair: U+10000", u"\xD800\xDC00", "\xF0\x90\x80\x80"sv, true},
      {"a pair: U+10FFFF", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"sv, true},
      {"lone lead", u"\xD800", "\xEF\xBF\xBD"sv, false},
      {"lone trail", u"\xDC00", "\xEF\xBF\xBD"sv, false},
      {"lone lead at the end", u"a\xD83D", "a\xEF\xBF\xBD"sv, false},
      {"lone lead before ASCII", u"\xD83Dz", "\xEF\xBF\xBDz"sv, false},
      {"reversed pair", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"sv, false},
      {"two leads, then a trail", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"sv, false},
      {"a pair, then a lone trail", u"\xD800\xDC00\xDC00", "\xF0\x90\x80\x80\xEF\xBF\xBD"sv, false},
  });
}

// Unlike decodeUtf8, which has one marker for all ill-formed input, this decoder keeps the value
// of a lone surrogate, so a caller can tell which unit it was. The index moves by two for a pair
// and by one otherwise.
TEST(Unicode, DecodeUtf16GivesALoneSurrogateItsOwnValue) {
  const std::u16string_view text = u"\xDBFF\xDFFF\xDC00\xD800";
  std::size_t i = 0;
  // The largest pair: 0x10000 + (0x3FF << 10) + 0x3FF = 0x10FFFF.
  EXPECT_EQ(unicode::decodeUtf16(text, i), U'\U0010FFFF');
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(unicode::decodeUtf16(text, i), char32_t{0xDC00});
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(unicode::decodeUtf16(text, i), char32_t{0xD800}) << "a lead at the end";
  EXPECT_EQ(i, 4u);
}

// Surrogates, values above 0x10FFFF and kIllFormed itself are all encoded as U+FFFD, so passing a
// decoder's result straight to an encoder still yields well-formed text.
TEST(Unicode, EncodersWriteReplacementForWhatIsNoScalarValue) {
  struct {
    char32_t c;
    std::string_view utf8;
    std::u16string_view utf16;
  } const rows[] = {
      {0x0, "\0"sv, u"\0"sv},
      {0x7F, "\x7F"sv, u"\x7F"},
      {0x80, "\xC2\x80"sv, u"\x80"},
      {0x7FF, "\xDF\xBF"sv, u"\u07FF"},
      {0x800, "\xE0\xA0\x80"sv, u"\u0800"},
      {0xFFFF, "\xEF\xBF\xBF"sv, u"\uFFFF"},
      {0x10000, "\xF0\x90\x80\x80"sv, u"\U00010000"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"},
      {0xD800, "\xEF\xBF\xBD"sv, u"\uFFFD"},
      {0xDFFF, "\xEF\xBF\xBD"sv, u"\uFFFD"},
      {0x110000, "\xEF\xBF\xBD"sv, u"\uFFFD"},
      {unicode::kIllFormed, "\xEF\xBF\xBD"sv, u"\uFFFD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"sv, u"\uFFFD"},
  };
  for (const auto& row : rows) {
    // These rows have no name, so the value of the code point, printed in decimal, identifies a
    // failing one.
    SCOPED_TRACE(static_cast<unsigned>(row.c));
    // One byte more than the longest encoding. The encoder is given no capacity, so the fifth '#'
    // reveals a write beyond four bytes.
    char buffer[5] = {'#', '#', '#', '#', '#'};
    const std::size_t n = unicode::encodeUtf8(row.c, buffer);
    EXPECT_EQ(hex(std::string_view(buffer, n)), hex(row.utf8));
    EXPECT_EQ(buffer[4], '#');
    // The length function must agree with the encoder for replaced values too: 0xD800 counts as
    // three bytes, the size of U+FFFD.
    EXPECT_EQ(unicode::utf8Length(row.c), row.utf8.size());
    std::string appended;
    unicode::appendUtf8(appended, row.c);
    EXPECT_EQ(hex(appended), hex(row.utf8));
    std::u16string units;
    unicode::appendUtf16(units, row.c);
    EXPECT_EQ(hex(units), hex(row.utf16));
  }
}

// The output is always the conversion of a prefix of the input. With capacity 2 the pair after "a"
// does not fit, and although "b" would, the conversion stops there with one unit read and one byte
// written instead of skipping ahead.
TEST(Unicode, BoundedConversionWritesWholeCharactersOnly) {
  // "a", U+1F600 (two units, four bytes), "b"; then "a", a lone lead, "b".
  struct {
    const char* name;
    // Literals such as u"a\xD800" "b" are split because a \x escape takes every hex digit that
    // follows, and b is one.
    std::u16string_view units;
    // The bytes written in place of a lone surrogate. They count against the capacity like any
    // others: after "a", U+FFFD needs a capacity of 4, while "?" needs only 2.
    std::string_view loneSurrogate;
    std::size_t capacity;
    // Counted in UTF-16 units, not characters, so reading "a" and the pair gives 3. It is the
    // position from which a caller could continue.
    std::size_t unitsRead;
    std::string_view bytes;
  } const rows[] = {
      {"no room", u"a\U0001F600b", unicode::kReplacementUtf8, 0, 0, ""},
      {"room for the a", u"a\U0001F600b", unicode::kReplacementUtf8, 1, 1, "a"},
      {"one byte short of the pair", u"a\U0001F600b", unicode::kReplacementUtf8, 2, 1, "a"},
      {"two bytes short of the pair", u"a\U0001F600b", unicode::kReplacementUtf8, 3, 1, "a"},
      {"three bytes short of the pair", u"a\U0001F600b", unicode::kReplacementUtf8, 4, 1, "a"},
      {"the pair just fits", u"a\U0001F600b", unicode::kReplacementUtf8, 5, 3, "a\xF0\x9F\x98\x80"},
      {"all of it", u"a\U0001F600b", unicode::kReplacementUtf8, 6, 4, "a\xF0\x9F\x98\x80" "b"},
      {"more room than needed", u"a\U0001F600b", unicode::kReplacementUtf8, 7, 4, "a\xF0\x9F\x98\x80" "b"},
      {"U+FFFD never cut: 2 bytes", u"a\xD800" "b", unicode::kReplacementUtf8, 2, 1, "a"},
      {"U+FFFD never cut: 3 bytes", u"a\xD800" "b", unicode::kReplacementUtf8, 3, 1, "a"},
      {"U+FFFD fits", u"a\xD800" "b", unicode::kReplacementUtf8, 4, 2, "a\xEF\xBF\xBD"},
      {"U+FFFD and the b", u"a\xD800" "b", unicode::kReplacementUtf8, 5, 3, "a\xEF\xBF\xBD" "b"},
      {"a loss byte in its place", u"a\xD800" "b", "?"sv, 2, 2, "a?"},
      {"a loss byte, all", u"a\xD800" "b", "?"sv, 3, 3, "a?b"},
      {"a pair is no lone surrogate", u"\U0001F600", "?"sv, 4, 2, "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Larger than the biggest capacity in the rows, 7, so reading buffer[done.bytes] below stays
    // inside the array even when the output fills its capacity.
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const unicode::Converted done = unicode::utf16ToUtf8Bounded(row.units, buffer, row.capacity, row.loneSurrogate);
    EXPECT_EQ(done.units, row.unitsRead);
    EXPECT_EQ(hex(std::string_view(buffer, done.bytes)), hex(row.bytes));
    EXPECT_EQ(buffer[done.bytes], '#') << "nothing past what was written";
    // With a null buffer nothing is written, but the capacity still applies, so both counts must
    // equal those of the writing call.
    const unicode::Converted counted = unicode::utf16ToUtf8Bounded(row.units, nullptr, row.capacity, row.loneSurrogate);
    EXPECT_EQ(counted.units, done.units) << "counting stops where writing does";
    EXPECT_EQ(counted.bytes, done.bytes);
  }
  // An unlimited capacity with no buffer measures the whole text. The replacement argument is left
  // to its default, which the expected total shows to be three bytes long.
  const unicode::Converted whole = unicode::utf16ToUtf8Bounded(u"a\xD800\U0001F600", nullptr, SIZE_MAX);
  EXPECT_EQ(whole.units, 4u);
  EXPECT_EQ(whole.bytes, 8u) << "measuring: 1 + 3 for U+FFFD + 4";
}

namespace {

// The command line's escaping decode in the layer's terms: each byte of an
// ill-formed sequence becomes U+DC80 + byte.
std::u16string decodeEscaping(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size();) {
    // decodeUtf8 moves i past the ill-formed subpart and returns only the marker, so the start has
    // to be remembered to find the bytes again.
    const std::size_t start = i;
    const char32_t c = unicode::decodeUtf8(bytes, i);
    if (c != unicode::kIllFormed) {
      unicode::appendUtf16(out, c);
    } else {
      // Escapes exactly the bytes the decoder consumed, each as 0xDC00 plus its value. For E2 82
      // z, i goes from 0 to 2, the loop emits DCE2 and DC82, and z is then decoded as ordinary
      // text.
      for (std::size_t k = start; k < i; ++k)
        out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[k])));
    }
  }
  return out;
}

}  // namespace

// The rows borrow FromUtf8, but units here holds the escaped form rather than the replacing
// conversion's result, so they cannot be passed to expectFromUtf8. The flag wellFormed is not read
// by this loop.
TEST(Unicode, EscapingDecodeIsExpressibleWithDecodeUtf8) {
  const FromUtf8 rows[] = {
      {"well-formed text", "a\xC3\xA9\xF0\x9F\x98\x80"sv, u"a\u00E9\U0001F600", true},
      {"a pair whose trail lies in the escape range", "\xF0\x90\x82\x80"sv, u"\U00010080", true},
      {"a stray continuation", "\x80"sv, u"\xDC80", false},
      {"a truncated sequence keeps each byte", "\xE2\x82z"sv, u"\xDCE2\xDC82z", false},
      {"an encoded surrogate", "\xED\xA0\x80"sv, u"\xDCED\xDCA0\xDC80", false},
      {"overlong", "\xC0\xAF"sv, u"\xDCC0\xDCAF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, u"\xDCF4\xDC90\xDC80\xDC80", false},
      {"FF, then a whole character", "\xFF\xE2\x82\xAC"sv, u"\xDCFF\u20AC", false},
      {"a truncated sequence before a whole one", "\xF0\x9F\x98\xF0\x9F\x98\x80"sv,
       u"\xDCF0\xDC9F\xDC98\U0001F600", false},
  };
  for (const FromUtf8& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hex(decodeEscaping(row.bytes)), hex(row.units));
  }
}

// Folding may change the length, and the order is decided on the folded units: U+00DF followed by
// "a" becomes "ssa" and sorts after "ss". Comparing units also puts U+10000 before U+FFFD, since
// its lead D800 is the smaller unit. U+10400 folds to U+10428, which is D801 DC28, so a lone D801
// is a proper prefix of it and comes first.
TEST(Unicode, CompareCaseFoldedUsesFullFoldingThenCodeUnitOrder) {
  struct {
    const char* name;
    std::u16string_view a, b;
    // Only the sign is expected, as -1, 0 or 1, so the comparison remains free to return other
    // magnitudes.
    int sign;
  } const rows[] = {
      {"two empty texts", u"", u"", 0},
      {"empty before anything", u"", u"a", -1},
      {"ASCII ignoring case", u"Hello, World", u"hELLO, wORLD", 0},
      {"ASCII order", u"a", u"B", -1},
      {"ASCII order after folding", u"Z", u"a", 1},
      {"folded before ordered: A is a, after _", u"A", u"_", 1},
      {"Latin-1", u"\u00C9t\u00C9", u"\u00E9T\u00E9", 0},
      {"y with diaeresis: U+00FF and U+0178", u"\u00FF", u"\u0178", 0},
      {"micro sign folds to mu", u"\u00B5", u"\u03BC", 0},
      {"sharp s is ss", u"\u00DF", u"ss", 0},
      {"sharp s is SS", u"\u00DF", u"SS", 0},
      {"capital sharp s is ss", u"\u1E9E", u"ss", 0},
      {"sharp s within a word", u"Stra\u00DFe", u"STRASSE", 0},
      {"sharp s orders as ss", u"\u00DF", u"st", -1},
      {"sharp s then more", u"\u00DF" "a", u"ss", 1},
      {"ligature fi is FI", u"\uFB01", u"FI", 0},
      {"ligature fi in a word", u"\uFB01x", u"fiX", 0},
      {"final sigma is sigma", u"\u03C2", u"\u03C3", 0},
      {"capital sigma is final sigma", u"\u03A3", u"\u03C2", 0},
      {"a Greek word", u"\u039F\u0394\u039F\u03A3", u"\u03BF\u03B4\u03BF\u03C2", 0},
      {"I is i (not the Turkic folding)", u"I", u"i", 0},
      {"I is not dotless i", u"I", u"\u0131", -1},
      {"dotless i folds to itself", u"\u0131", u"\u0131", 0},
      {"capital dotted I is i + combining dot", u"\u0130", u"i\u0307", 0},
      {"capital dotted I is longer than i", u"\u0130", u"i", 1},
      {"Kelvin sign is k", u"\u212A", u"k", 0},
      {"Angstrom sign is a with ring", u"\u212B", u"\u00E5", 0},
      {"Cherokee small letter folds to capital", u"\u13A0", u"\uAB70", 0},
      {"Cherokee small letter ye", u"\u13F8", u"\u13F0", 0},
      {"Deseret (a supplementary plane)", u"\U00010400", u"\U00010428", 0},
      {"Adlam (a supplementary plane)", u"\U0001E900", u"\U0001E922", 0},
      {"a lone lead stands for itself", u"\xD800", u"\xD800", 0},
      {"lone lead before lone trail", u"\xD800", u"\xDC00", -1},
      {"a lone lead is a prefix of a pair's folding", u"\xD801", u"\U00010400", -1},
      {"lone lead then ASCII", u"\xD801" "A", u"\xD801" "a", 0},
      {"code unit order, not code point order", u"\U00010000", u"\uFFFD", -1},
      {"prefix first", u"abc", u"ABCD", -1},
      {"prefix first, the other way", u"ABCD", u"abc", 1},
      {"an unassigned code point stands for itself", u"\U000E0080", u"\U000E0080", 0},
      {"NUL is an ordinary unit", u"a\0b"sv, u"A\0B"sv, 0},
  };
  // Reduces any int to -1, 0 or 1: for 7 it is 1 - 0, for -7 it is 0 - 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sign(unicode::compareCaseFolded(row.a, row.b)), row.sign);
    // Swapping the arguments must flip the sign, so each row also covers the opposite order, and a
    // row with 0 must give 0 both ways.
    EXPECT_EQ(sign(unicode::compareCaseFolded(row.b, row.a)), -row.sign);
  }
}

// The Unicode layer (text/Unicode.h) against ICU, which shares no code with it:
// - the whole input as UTF-8: the strict conversion against u_strFromUTF8,
//   the replacing one against u_strFromUTF8WithSub(U+FFFD), decodeUtf8 step
//   by step (over a view and over NUL-terminated bytes) against U8_NEXT;
// - two UTF-16 texts made from the input (lone surrogates included): the
//   strict conversion against u_strToUTF8, the replacing one against
//   u_strToUTF8WithSub(U+FFFD), decodeUtf16 against U16_NEXT, the bounded
//   conversion against a prefix of ICU's result (U+FFFD or a loss byte);
// - the order ignoring case against u_strCaseCompare(U_FOLD_CASE_DEFAULT),
//   for the two texts and for a text beside its ICU upper, lower and folded
//   forms;
// - the encoders against U8_APPEND and U16_APPEND for values from the input.
// Once per process, every code point's folding is checked: utf8proc's
// table against ICU's, and the comparison of each code point with its ICU
// folding and with the next code point.
//
// ICU is the reference only where its data and utf8proc's are of one
// Unicode version: a release may ship them at different ones (Debian 13:
// utf8proc 2.9 with Unicode 15.1, ICU 76 with 16.0), and a character the
// newer version adds, with its case pairs, folds by the older table as it
// is. Every comparison therefore leaves out texts with a code point that
// the two describe differently (by its age in ICU), and checks only texts
// that both know, whose folding Unicode keeps stable from one version to
// the next.
#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "text/Unicode.h"

namespace {

namespace unicode = vx::unicode;
using fuzzsupport::icuUnits;

int sign(int value) { return (value > 0) - (value < 0); }

// Whether utf8proc's tables and ICU's describe code point `c` alike: ICU
// has it assigned no later than utf8proc's Unicode version, or unassigned
// in a version no older than utf8proc's (so unassigned in both).
bool describedAlike(UChar32 c) {
  struct Versions {
    UVersionInfo table{};
    UVersionInfo icu{};
    Versions() {
      u_versionFromString(table, utf8proc_unicode_version());
      u_getUnicodeVersion(icu);
    }
  };
  static const Versions versions;
  UVersionInfo age{};
  u_charAge(c, age);
  static const UVersionInfo unassigned{};
  if (std::memcmp(age, unassigned, sizeof age) == 0) {
    return std::memcmp(versions.icu, versions.table, sizeof age) >= 0;
  }
  return std::memcmp(age, versions.table, sizeof age) <= 0;
}

// describedAlike for every code point, worked out once: each input asks it
// of every character of several texts.
bool bothTablesKnow(UChar32 c) {
  static const std::vector<bool> alike = [] {
    std::vector<bool> table(0x110000);
    for (UChar32 k = 0; k <= 0x10FFFF; ++k) table[static_cast<std::size_t>(k)] = describedAlike(k);
    return table;
  }();
  return c >= 0 && c <= 0x10FFFF && alike[static_cast<std::size_t>(c)];
}

bool bothTablesKnowAll(std::u16string_view text) {
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t k = 0; k < n;) {
    UChar32 c;
    U16_NEXT(reinterpret_cast<const UChar*>(text.data()), k, n, c);
    if (!U_IS_SURROGATE(c) && !bothTablesKnow(c)) return false;
  }
  return true;
}

std::u16string unitsOf(UChar32 c) {
  UChar units[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(units, length, c);
  return std::u16string(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length));
}

int icuCaseCompare(std::u16string_view a, std::u16string_view b) {
  UErrorCode error = U_ZERO_ERROR;
  const int result = u_strCaseCompare(icuUnits(a), static_cast<int32_t>(a.size()), icuUnits(b),
                                      static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &error);
  FUZZ_CHECK(U_SUCCESS(error));
  return result;
}

// ICU's upper, lower or folded form of a text.
enum class Case { Upper, Lower, Fold };
std::u16string icuCase(std::u16string_view text, Case which) {
  std::u16string out(3 * text.size() + 4, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  const auto capacity = static_cast<int32_t>(out.size());
  const auto n = static_cast<int32_t>(text.size());
  int32_t length = 0;
  switch (which) {
    case Case::Upper: length = u_strToUpper(icuUnits(out), capacity, icuUnits(text), n, "", &error); break;
    case Case::Lower: length = u_strToLower(icuUnits(out), capacity, icuUnits(text), n, "", &error); break;
    case Case::Fold:
      length = u_strFoldCase(icuUnits(out), capacity, icuUnits(text), n, U_FOLD_CASE_DEFAULT, &error);
      break;
  }
  FUZZ_CHECK(U_SUCCESS(error));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void checkCompare(std::u16string_view a, std::u16string_view b) {
  if (!bothTablesKnowAll(a) || !bothTablesKnowAll(b)) return;
  const int ours = sign(unicode::compareCaseFolded(a, b));
  if (ours != sign(icuCaseCompare(a, b))) {
    std::fprintf(stderr, "compareCaseFolded: ours %d, ICU %d\n", ours, sign(icuCaseCompare(a, b)));
    FUZZ_CHECK(ours == sign(icuCaseCompare(a, b)));
  }
  FUZZ_CHECK(sign(unicode::compareCaseFolded(b, a)) == -ours);
}

// Every code point, once per process.
void checkEveryCodePoint() {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c) || !bothTablesKnow(c)) continue;
    const std::u16string s = unitsOf(c);
    const std::u16string folded = icuCase(s, Case::Fold);
    // utf8proc's table, the data the layer folds with, is ICU's.
    utf8proc_int32_t table[8];
    const utf8proc_ssize_t n = utf8proc_decompose_char(c, table, 8, UTF8PROC_CASEFOLD, nullptr);
    FUZZ_CHECK(n >= 1 && n <= 8);
    std::u16string fromTable;
    for (utf8proc_ssize_t k = 0; k < n; ++k) fromTable += unitsOf(table[k]);
    if (fromTable != folded) {
      std::fprintf(stderr, "U+%04X: utf8proc's folding differs from ICU's\n", static_cast<unsigned>(c));
      FUZZ_CHECK(fromTable == folded);
    }
    FUZZ_CHECK(unicode::compareCaseFolded(s, folded) == 0);
    if (c < 0x10FFFF) checkCompare(s, unitsOf(c + 1 == 0xD800 ? 0xE000 : c + 1));
  }
}

void checkUtf8(std::string_view bytes) {
  std::u16string icuStrict;
  const bool wellFormed = fuzzsupport::strictUtf8ToUtf16(bytes, icuStrict);
  std::u16string ours = u"kept";
  FUZZ_CHECK(unicode::appendUtf8ToUtf16(ours, bytes) == wellFormed);
  FUZZ_CHECK(ours == (wellFormed ? u"kept" + icuStrict : u"kept"));

  const std::u16string icuReplaced = fuzzsupport::utf8ToUtf16Replacing(bytes);
  FUZZ_CHECK(unicode::utf8ToUtf16Replacing(bytes) == icuReplaced);
  std::u16string appended = u">";
  unicode::appendUtf8ToUtf16Replacing(appended, bytes);
  FUZZ_CHECK(appended == u">" + icuReplaced);

  // Step by step: the same code points and the same maximal subparts.
  const std::string terminated(bytes);
  const std::size_t nul = std::min(terminated.find('\0'), terminated.size());
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  std::size_t i = 0;
  for (int32_t k = 0; k < n;) {
    const int32_t start = k;
    UChar32 c;
    U8_NEXT(p, k, n, c);
    FUZZ_CHECK(i == static_cast<std::size_t>(start));
    const char32_t ourC = unicode::decodeUtf8(bytes, i);
    FUZZ_CHECK(i == static_cast<std::size_t>(k));
    FUZZ_CHECK(c < 0 ? ourC == unicode::kIllFormed : ourC == static_cast<char32_t>(c));
    if (static_cast<std::size_t>(start) < nul) {
      // Over NUL-terminated bytes: the same, the NUL ending a sequence as
      // the end of the view would.
      std::size_t j = static_cast<std::size_t>(start);
      const char32_t viaNul = unicode::decodeUtf8(terminated.c_str(), j);
      std::size_t v = static_cast<std::size_t>(start);
      const char32_t viaView = unicode::decodeUtf8(std::string_view(terminated).substr(0, nul), v);
      FUZZ_CHECK(viaNul == viaView && j == v);
    }
  }
}

// The bounded conversion with `capacity` bytes, against ICU's `full` result
// with `substitute` for a lone surrogate.
void checkBounded(std::u16string_view units, std::size_t capacity, std::string_view lone, UChar32 substitute,
                  const std::string& full) {
  std::vector<char> buffer(capacity + 1, '\x5A');
  const unicode::Converted done = unicode::utf16ToUtf8Bounded(units, buffer.data(), capacity, lone);
  FUZZ_CHECK(done.units <= units.size() && done.bytes <= capacity);
  FUZZ_CHECK(buffer[capacity] == '\x5A');
  FUZZ_CHECK(std::string_view(buffer.data(), done.bytes) == std::string_view(full).substr(0, done.bytes));
  // Whole characters: exactly ICU's bytes for the units read.
  FUZZ_CHECK(fuzzsupport::utf16ToUtf8Replacing(units.substr(0, done.units), substitute).size() == done.bytes);
  if (done.units < units.size()) {
    // Stopped only where the next character does not fit.
    int32_t next = static_cast<int32_t>(done.units);
    UChar32 c;
    U16_NEXT(icuUnits(units), next, static_cast<int32_t>(units.size()), c);
    const std::size_t withNext = fuzzsupport::utf16ToUtf8Replacing(units.substr(0, static_cast<std::size_t>(next)),
                                                                   substitute).size();
    FUZZ_CHECK(withNext > capacity);
  } else {
    FUZZ_CHECK(done.bytes == full.size());
  }
  const unicode::Converted counted = unicode::utf16ToUtf8Bounded(units, nullptr, capacity, lone);
  FUZZ_CHECK(counted.units == done.units && counted.bytes == done.bytes);
}

void checkUtf16(std::u16string_view units, FuzzedDataProvider& data) {
  std::string icuStrict;
  const bool wellFormed = fuzzsupport::strictUtf16ToUtf8(units, icuStrict);
  std::string ours = "kept";
  FUZZ_CHECK(unicode::appendUtf16ToUtf8(ours, units) == wellFormed);
  FUZZ_CHECK(ours == (wellFormed ? "kept" + icuStrict : "kept"));

  const std::string replaced = fuzzsupport::utf16ToUtf8Replacing(units);
  FUZZ_CHECK(unicode::utf16ToUtf8Replacing(units) == replaced);
  std::string appended = ">";
  unicode::appendUtf16ToUtf8Replacing(appended, units);
  FUZZ_CHECK(appended == ">" + replaced);

  const auto n = static_cast<int32_t>(units.size());
  std::size_t i = 0;
  for (int32_t k = 0; k < n;) {
    UChar32 c;
    U16_NEXT(icuUnits(units), k, n, c);
    FUZZ_CHECK(unicode::decodeUtf16(units, i) == static_cast<char32_t>(c));
    FUZZ_CHECK(i == static_cast<std::size_t>(k));
  }

  const unicode::Converted measured = unicode::utf16ToUtf8Bounded(units, nullptr, SIZE_MAX);
  FUZZ_CHECK(measured.units == units.size() && measured.bytes == replaced.size());
  const std::string withLossByte = fuzzsupport::utf16ToUtf8Replacing(units, U'?');
  // Every capacity for short texts, some for long ones.
  const std::size_t all = replaced.size() + 1;
  if (all <= 48) {
    for (std::size_t capacity = 0; capacity <= all; ++capacity) {
      checkBounded(units, capacity, unicode::kReplacementUtf8, 0xFFFD, replaced);
      checkBounded(units, capacity, "?", U'?', withLossByte);
    }
  } else {
    for (int round = 0; round < 4; ++round) {
      const std::size_t capacity = data.ConsumeIntegralInRange<std::size_t>(0, all);
      checkBounded(units, capacity, unicode::kReplacementUtf8, 0xFFFD, replaced);
      checkBounded(units, capacity, "?", U'?', withLossByte);
    }
  }
}

void checkEncoders(char32_t c) {
  const bool scalar = c <= 0x10FFFF && !U_IS_SURROGATE(c);
  const auto expected = static_cast<UChar32>(scalar ? c : 0xFFFD);
  uint8_t icu[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(icu, length, expected);
  char ours[4];
  FUZZ_CHECK(unicode::encodeUtf8(c, ours) == static_cast<std::size_t>(length));
  FUZZ_CHECK(std::memcmp(ours, icu, static_cast<std::size_t>(length)) == 0);
  FUZZ_CHECK(unicode::utf8Length(c) == static_cast<std::size_t>(length));
  std::string appended;
  unicode::appendUtf8(appended, c);
  FUZZ_CHECK(appended == std::string(reinterpret_cast<const char*>(icu), static_cast<std::size_t>(length)));
  std::u16string units;
  unicode::appendUtf16(units, c);
  FUZZ_CHECK(units == unitsOf(expected));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  checkEveryCodePoint();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(bytes), size);
  checkUtf8(whole);

  FuzzedDataProvider data(bytes, size);
  const std::u16string a = fuzzsupport::bytesToUnits(data.ConsumeRandomLengthString(size));
  const std::u16string b = fuzzsupport::bytesToUnits(data.ConsumeRandomLengthString(size));
  checkUtf16(a, data);
  checkUtf16(b, data);

  checkCompare(a, b);
  checkCompare(a, a);
  checkCompare(a, icuCase(a, Case::Upper));
  checkCompare(icuCase(a, Case::Lower), a);
  checkCompare(icuCase(b, Case::Fold), a);
  if (bothTablesKnowAll(a)) FUZZ_CHECK(unicode::compareCaseFolded(a, icuCase(a, Case::Fold)) == 0);

  for (int k = 0; k < 4 && data.remaining_bytes() >= 4; ++k) checkEncoders(data.ConsumeIntegral<uint32_t>());
  checkEncoders(static_cast<char32_t>(size));
  return 0;
}

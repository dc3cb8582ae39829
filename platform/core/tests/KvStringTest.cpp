// The core library's string functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestObjects.h"
#include "vexbase/KvString.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vxtest/LiveObjects.h"

namespace {

// Returns null when the bytes are not valid UTF-8; otherwise the caller owns the string and must
// release it. The null allocator leaves the bytes to the caller, and the explicit size lets NUL
// bytes through.
KvStringRef createFromUtf8(const std::string& bytes) {
  return KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<KvIndex>(bytes.size()), kKvStringEncodingUTF8, false,
                                       kKvAllocatorNull);
}

// Takes UTF-16 units as they are, so a test can build a string with a lone surrogate, which the
// UTF-8 route above refuses.
RefPtr<VxString> fromUtf16(std::u16string_view text) {
  return adopt(VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size())));
}

}  // namespace

TEST(KvString, CreateWithBytesNoCopyConvertsAndNeverFreesWithTheNullAllocator) {
  vxtest::LiveObjectCheck check;
  // Not NUL-terminated, on the stack: freeing or reading past it would be
  // caught by the sanitizer.
  const uint8_t name[] = {'p', 'l', 'a', 'n', '-', 0xC3, 0xA9};
  // A length of 5 ends the string before the two-byte character.
  KvStringRef string = KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, name, 5, kKvStringEncodingUTF8, false,
                                                     kKvAllocatorNull);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(string->characters(), u"plan-");
  KvRelease(string);

  // All seven bytes are used now; 0xC3 0xA9 is one character, which makes six UTF-16 units.
  string = KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, name, 7, kKvStringEncodingUTF8, false,
                                         kKvAllocatorNull);
  EXPECT_EQ(string->characters(), u"plan-\u00E9");
  EXPECT_EQ(KvStringGetLength(string), 6);
  KvRelease(string);
}

TEST(KvString, CreateWithBytesNoCopyTakesOverBytesWithAFreeingDeallocator) {
  vxtest::LiveObjectCheck check;
  // The leak checker proves the bytes were freed.
  auto* bytes = static_cast<uint8_t*>(std::malloc(4));
  std::memcpy(bytes, "heap", 4);
  KvStringRef string =
      KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, bytes, 4, kKvStringEncodingUTF8, false, kKvAllocatorDefault);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(string->characters(), u"heap");
  KvRelease(string);
}

TEST(KvString, CreateWithBytesNoCopyRefusesWhatIsNotUtf8) {
  vxtest::LiveObjectCheck check;
  // In order: a byte that UTF-8 does not use, a sequence cut short, an encoded surrogate, and an
  // overlong form of "/". One bad sequence refuses the whole string, where %s formatting would
  // write U+FFFD and go on.
  const std::string invalid[] = {"\xFF", "ab\xC3", "\xED\xA0\x80", "\xC0\xAF"};
  for (const std::string& bytes : invalid) EXPECT_EQ(createFromUtf8(bytes), nullptr) << bytes;
  const uint8_t ascii[] = {'a'};
  EXPECT_EQ(KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, ascii, 1, 0x0600 /* ASCII: unknown here */, false,
                                          kKvAllocatorNull),
            nullptr);
  // KvIndex is signed, so a negative length can arrive here and must give null instead of being
  // read as a huge size.
  EXPECT_EQ(KvStringCreateWithBytesNoCopy(kKvAllocatorDefault, ascii, -1, kKvStringEncodingUTF8, false,
                                          kKvAllocatorNull),
            nullptr);
  // No bytes at all is valid input: the result is an empty string, not null.
  KvStringRef empty = createFromUtf8("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KvStringGetLength(empty), 0);
  KvRelease(empty);
  // The explicit 3 is needed, as std::string would otherwise stop at the NUL and hold only "a".
  KvStringRef withNul = createFromUtf8(std::string("a\0b", 3));
  EXPECT_EQ(KvStringGetLength(withNul), 3);
  KvRelease(withNul);
}

TEST(KvString, MaximumSizeForEncoding) {
  EXPECT_EQ(KvStringGetMaximumSizeForEncoding(0, kKvStringEncodingUTF8), 0);
  // Three bytes for each UTF-16 unit is the worst case. A surrogate pair needs four bytes for its
  // two units, which is less than 6.
  EXPECT_EQ(KvStringGetMaximumSizeForEncoding(2, kKvStringEncodingUTF8), 6);
  EXPECT_EQ(KvStringGetMaximumSizeForEncoding(5, 0x0600), 0) << "an encoding it does not know";
  EXPECT_EQ(KvStringGetMaximumSizeForEncoding(-1, kKvStringEncodingUTF8), 0);
  // Three times INT32_MAX does not fit in 32 bits, so the answer is 0, the same as for an unknown
  // encoding or a negative length.
  EXPECT_EQ(KvStringGetMaximumSizeForEncoding(INT32_MAX, kKvStringEncodingUTF8), 0) << "would overflow";
}

TEST(KvString, GetBytesWithAndWithoutALossByte) {
  vxtest::LiveObjectCheck check;
  // The middle unit is half of a surrogate pair without its partner and has no UTF-8 form of its
  // own.
  RefPtr<VxString> string = fromUtf16(u"a\xD800\u00E9");
  const KvRange all{0, 3};
  struct {
    const char* name;
    // 0 means that no loss byte is given, not that a NUL is to be written.
    uint8_t lossByte;
    // Output stops before a character that does not fit whole. With room for 3, "a" leaves two
    // bytes, too few for the three of U+FFFD; with "?" as loss byte, "a?" leaves one, too few for
    // U+00E9.
    KvIndex maxBufLen;
    KvIndex converted;
    std::string bytes;
  } const rows[] = {
      {"loss byte 0 writes U+FFFD for the lone surrogate", 0, 16, 3, "a\xEF\xBF\xBD\xC3\xA9"},
      {"U+FFFD is never cut", 0, 3, 1, "a"},
      {"a loss byte stands in for it", '?', 16, 3, "a?\xC3\xA9"},
      {"no partial character", '?', 3, 2, "a?"},
      {"no room at all", '?', 0, 0, ""},
  };
  for (const auto& row : rows) {
    // Longer than the longest output, which is six bytes, so the byte after the text can be
    // checked in every row.
    std::vector<uint8_t> buffer(16, '#');
    KvIndex used = -1;
    // The return value counts UTF-16 units taken from the string, while used counts bytes written.
    const KvIndex converted = KvStringGetBytes(string.get(), all, kKvStringEncodingUTF8, row.lossByte, false,
                                               buffer.data(), row.maxBufLen, &used);
    EXPECT_EQ(converted, row.converted) << row.name;
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + used), row.bytes) << row.name;
    EXPECT_EQ(buffer[static_cast<size_t>(used)], '#') << "no terminator: " << row.name;
  }
}

TEST(KvString, GetBytesMeasuresWithoutABufferAndCanPrefixAByteOrderMark) {
  vxtest::LiveObjectCheck check;
  RefPtr<VxString> string = fromUtf16(u"x\U0001F600");
  KvIndex used = 0;
  // Without a buffer nothing is written and the size limit of 0 does not apply: one byte for x and
  // four for the pair.
  EXPECT_EQ(KvStringGetBytes(string.get(), KvRange{0, 3}, kKvStringEncodingUTF8, 0, false, nullptr, 0, &used), 3);
  EXPECT_EQ(used, 5);

  uint8_t buffer[16];
  // The byte order mark is counted in used, which becomes 4, but not in the return value, which
  // covers only the one unit converted.
  EXPECT_EQ(KvStringGetBytes(string.get(), KvRange{0, 1}, kKvStringEncodingUTF8, 0, true, buffer, 16, &used), 1);
  EXPECT_EQ(std::string(buffer, buffer + used), "\xEF\xBB\xBFx");

  // The range begins at unit 1 and covers both halves of the pair, giving one four-byte character.
  EXPECT_EQ(KvStringGetBytes(string.get(), KvRange{1, 2}, kKvStringEncodingUTF8, 0, false, buffer, 16, &used), 2);
  EXPECT_EQ(std::string(buffer, buffer + used), "\xF0\x9F\x98\x80");
}

TEST(KvString, GetBytesRaisesForARangeBeyondTheText) {
  vx::AutoreleasePoolScope pool;
  RefPtr<VxString> string = fromUtf16(u"abc");
  uint8_t buffer[8];
  KvIndex used = 0;
  // An end past the text, a negative location, a negative length, and an empty range that starts
  // past the end: the last one raises although it asks for no characters.
  const KvRange beyond[] = {{0, 4}, {-1, 1}, {1, -1}, {4, 0}};
  for (KvRange range : beyond) {
    // Exceptions are thrown as pointers, so the expected type is a pointer too, and VxObject* also
    // accepts those of derived classes.
    EXPECT_THROW(KvStringGetBytes(string.get(), range, kKvStringEncodingUTF8, 0, false, buffer, 8, &used), VxObject*)
        << range.location << "," << range.length;
  }
}

TEST(KvString, CompareIgnoringCaseFoldsUnicode) {
  vxtest::LiveObjectCheck check;
  // Folding can change the length: U+00DF folds to "ss", so the six units of one string equal the
  // seven of "STRASSE". Without the option the units are compared as numbers, so "D" (0x44) sorts
  // before "d" (0x64) and U+00C9 before U+00E9. A string that is a prefix of the other is the
  // lesser one.
  struct {
    std::u16string a;
    std::u16string b;
    KvOptionFlags options;
    KvComparisonResult expected;
  } const rows[] = {
      {u"DEBUG", u"debug", kKvCompareCaseInsensitive, kKvCompareEqualTo},
      {u"Debug", u"debug", kKvCompareCaseInsensitive, kKvCompareEqualTo},
      {u"debug", u"debug", kKvCompareCaseInsensitive, kKvCompareEqualTo},
      {u"debug ", u"debug", kKvCompareCaseInsensitive, kKvCompareGreaterThan},
      {u"debu", u"debug", kKvCompareCaseInsensitive, kKvCompareLessThan},
      {u"\u00C9COLE", u"\u00E9cole", kKvCompareCaseInsensitive, kKvCompareEqualTo},
      {u"Stra\u00DFe", u"STRASSE", kKvCompareCaseInsensitive, kKvCompareEqualTo},
      {u"\u00C9COLE", u"\u00E9cole", 0, kKvCompareLessThan},
      {u"DEBUG", u"debug", 0, kKvCompareLessThan},
      {u"debug", u"debug", 0, kKvCompareEqualTo},
      {u"b", u"a", 0, kKvCompareGreaterThan},
      {u"", u"", 0, kKvCompareEqualTo},
      // Code-unit order: U+FFFF sorts after the pair of U+1F600.
      {u"\uFFFF", u"\U0001F600", 0, kKvCompareGreaterThan},
  };
  for (const auto& row : rows) {
    RefPtr<VxString> a = fromUtf16(row.a);
    RefPtr<VxString> b = fromUtf16(row.b);
    EXPECT_EQ(KvStringCompare(a.get(), b.get(), row.options), row.expected)
        << utf8Of(a.get()) << " vs " << utf8Of(b.get()) << " options " << row.options;
  }
}

TEST(KvString, CompareWithConstantsAndBytesStrings) {
  vxtest::LiveObjectCheck check;
  KvStringRef value = createFromUtf8("Debug");
  EXPECT_EQ(KvStringCompare(value, KVSTR("debug"), kKvCompareCaseInsensitive), kKvCompareEqualTo);
  // The trailing space counts; ignoring case does not trim.
  EXPECT_NE(KvStringCompare(value, KVSTR("debug "), kKvCompareCaseInsensitive), kKvCompareEqualTo);
  KvRelease(value);
}

TEST(KvString, ConstantsSurviveReleases) {
  KvStringRef constant = __KvStringMakeConstantString("ShouldLog");
  // Asking twice for the same text gives the same object, so the pointers are equal, not just the
  // contents.
  EXPECT_EQ(constant, KVSTR("ShouldLog"));
  // More releases than there are references held, which would destroy an ordinary string; a
  // constant must still be readable afterwards.
  for (int i = 0; i < 3; ++i) KvRelease(constant);
  EXPECT_EQ(KvStringGetLength(constant), 9);
  EXPECT_EQ(constant->characters(), u"ShouldLog");
  // Null gives null, not an empty constant.
  EXPECT_EQ(__KvStringMakeConstantString(nullptr), nullptr);
}

// The formatting engine, reached through both front doors (VxString's
// initWithFormat and KvStringCreateWithFormatAndArguments), which must agree.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestObjects.h"
#include "vexbase/KvString.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/LiveObjects.h"

namespace {

// Formats the same arguments through both front doors, reports any difference and returns the
// text. The arguments must fit the directives in type, as with printf, because nothing checks
// them.
std::u16string format(const char* text, ...) {
  va_list forVx;
  va_start(forVx, text);
  va_list forKv;
  // A va_list that a callee has read from cannot be used again, so the second formatter needs its
  // own copy, taken before the first one starts reading.
  va_copy(forKv, forVx);
  RefPtr<VxString> formatString = adopt(VxString::alloc()->initWithUTF8String(text));
  RefPtr<VxString> vxResult = adopt(VxString::alloc()->initWithFormat(formatString.get(), forVx));
  RefPtr<VxString> kvResult =
      adopt(KvStringCreateWithFormatAndArguments(kKvAllocatorDefault, nullptr, formatString.get(), forKv));
  va_end(forKv);
  va_end(forVx);
  // ADD_FAILURE records the failure but does not return, so a placeholder is handed back instead
  // of going through a null pointer. It matches no expected text, so the row fails as well.
  if (!vxResult || !kvResult) {
    ADD_FAILURE() << "no string for " << text;
    return u"<none>";
  }
  EXPECT_EQ(vxResult->characters(), kvResult->characters()) << text;
  // Copies the text out, since both strings are released when the function returns.
  return std::u16string(vxResult->characters());
}

// The format member is only the label printed on failure. The text was already formatted while the
// row was being built.
struct Row {
  const char* format;
  std::u16string actual;
  std::u16string expected;
};

void expectRows(const std::vector<Row>& rows) {
  // EXPECT rather than ASSERT, so one wrong row does not hide the ones after it.
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << "format: " << row.format;
}

}  // namespace

TEST(Format, IntegersWithEveryLengthModifier) {
  // A short modifier cuts the promoted argument to its own width: %hhd keeps eight bits, so 300 -
  // 256 = 44, and %hu keeps sixteen, so 70000 - 65536 = 4464. The expected text for LONG_MIN and
  // ULONG_MAX requires a 64-bit long.
  expectRows({
      {"%d", format("%d", 42), u"42"},
      {"%i", format("%i", -7), u"-7"},
      {"%u", format("%u", 3000000000u), u"3000000000"},
      {"%hhd", format("%hhd", 300), u"44"},
      {"%hu", format("%hu", 70000), u"4464"},
      {"%ld", format("%ld", LONG_MIN), u"-9223372036854775808"},
      {"%lu", format("%lu", ULONG_MAX), u"18446744073709551615"},
      {"%lld", format("%lld", -1LL), u"-1"},
      {"%llu", format("%llu", 12345678901234ULL), u"12345678901234"},
      {"%zu", format("%zu", static_cast<size_t>(123)), u"123"},
      {"%zd", format("%zd", static_cast<ptrdiff_t>(-5)), u"-5"},
      {"%jd", format("%jd", static_cast<intmax_t>(INTMAX_MIN)), u"-9223372036854775808"},
      {"%td", format("%td", static_cast<ptrdiff_t>(-9)), u"-9"},
      {"%x", format("%x", 255), u"ff"},
      {"%X", format("%X", 255), u"FF"},
      {"%lx", format("%lx", 0xDEADBEEFCAFEUL), u"deadbeefcafe"},
      {"%o", format("%o", 8), u"10"},
  });
}

TEST(Format, FlagsWidthAndPrecision) {
  // A negative * width means left alignment, so -4 acts like "-4" in the format, and a negative *
  // precision counts as none given. In "%-+8.3d" the precision first makes 005, the sign makes
  // +005, and four spaces fill it on the right to 8. With the 0 flag the sign counts towards the
  // width: -0042 is five characters.
  expectRows({
      {"%5d", format("%5d", 42), u"   42"},
      {"%-5d|", format("%-5d|", 42), u"42   |"},
      {"%05d", format("%05d", -42), u"-0042"},
      {"%+d", format("%+d", 42), u"+42"},
      {"% d", format("% d", 42), u" 42"},
      {"%#x", format("%#x", 255), u"0xff"},
      {"%#o", format("%#o", 8), u"010"},
      {"%.3d", format("%.3d", 7), u"007"},
      {"%*d", format("%*d", 4, 7), u"   7"},
      {"%*d negative width", format("%*d|", -4, 7), u"7   |"},
      {"%.*d", format("%.*d", 3, 7), u"007"},
      {"%.*d negative precision", format("%.*d", -1, 7), u"7"},
      {"%-+8.3d|", format("%-+8.3d|", 5), u"+005    |"},
  });
}

TEST(Format, FloatingPoint) {
  // %Lf must fetch a long double, which is passed differently from a double, while %lf is the same
  // as %f. For 1e300 only the first four of its 301 digits are compared.
  expectRows({
      {"%f", format("%f", 3.14159), u"3.141590"},
      {"%.2f", format("%.2f", 3.14159), u"3.14"},
      {"%10.3f", format("%10.3f", 3.14159), u"     3.142"},
      {"%e", format("%e", 12345.678), u"1.234568e+04"},
      {"%E", format("%E", 0.5), u"5.000000E-01"},
      {"%g", format("%g", 0.0001), u"0.0001"},
      {"%G", format("%G", 1e20), u"1E+20"},
      {"%lf", format("%lf", 2.5), u"2.500000"},
      {"%Lf", format("%Lf", 2.5L), u"2.500000"},
      {"%a", format("%a", 1.0), u"0x1p+0"},
      {"%f of 1e300 (longer than a small buffer)", format("%.0f", 1e300).substr(0, 4), u"1000"},
  });
}

TEST(Format, CharactersAndPointers) {
  // %c takes a byte of UTF-8, and 0xE9 alone is an unfinished sequence, so it becomes U+FFFD. %C
  // takes a code point, so the same value is U+00E9, and 0x1F600 becomes a surrogate pair. A null
  // %p is written "(nil)", unlike null text and objects, which give "(null)".
  expectRows({
      {"%c", format("%c", 'A'), u"A"},
      {"%3c", format("%3c|", 'A'), u"  A|"},
      {"%c of a byte that is no UTF-8", format("%c", 0xE9), u"\uFFFD"},
      {"%C", format("%C", 0xE9), u"\u00E9"},
      {"%C outside the BMP", format("%C", 0x1F600), u"\U0001F600"},
      {"%lc", format("%lc", static_cast<wint_t>(0x20AC)), u"\u20AC"},
      {"%p", format("%p", reinterpret_cast<void*>(0x1234)), u"0x1234"},
      {"%p of null", format("%p", nullptr), u"(nil)"},
  });
}

TEST(Format, Utf8TextUnderPercentS) {
  // Width and precision count UTF-16 units of the decoded text, not bytes: %.2s keeps the whole
  // two-byte U+00E9. A pair that does not fit is dropped, so %.1s of an emoji is empty. With a
  // precision no terminator is needed, and reading must stop in time. A sequence cut short gives
  // one U+FFFD, but an encoded surrogate gives one for each of its three bytes. The temporary
  // vectors live until the whole row list is built.
  expectRows({
      {"%s", format("<%s>", "h\xC3\xA9llo"), u"<h\u00E9llo>"},
      {"%s null", format("%s", static_cast<const char*>(nullptr)), u"(null)"},
      {"%8s", format("%8s", "abc"), u"     abc"},
      {"%-5s|", format("%-5s|", "abc"), u"abc  |"},
      {"%.2s counts UTF-16 units", format("%.2s", "h\xC3\xA9llo"), u"h\u00E9"},
      {"%.1s never splits a pair", format("[%.1s]", "\xF0\x9F\x98\x80"), u"[]"},
      {"%.3s of an unterminated array", format("%.3s", std::vector<char>{'a', 'b', 'c'}.data()), u"abc"},
      {"%s lone invalid byte", format("%s", "a\xFF" "b"), u"a\uFFFDb"},
      {"%s truncated sequence", format("%s", "a\xE2\x82z"), u"a\uFFFDz"},
      {"%s two invalid bytes", format("%s", "\x80\x80"), u"\uFFFD\uFFFD"},
      {"%s encoded surrogate", format("%s", "\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"},
      {"%ls", format("%ls", L"w\u00E9 \U0001F600"), u"w\u00E9 \U0001F600"},
      {"%.2ls of an unterminated array", format("%.2ls", std::vector<wchar_t>{L'a', L'b', L'c'}.data()), u"ab"},
  });
}

TEST(Format, Utf16TextUnderPercentS) {
  // An emoji is two units, so a width of 4 adds two spaces and a precision of 1 leaves nothing.
  // The precision also cuts the "(null)" that stands for a null pointer: three units of it are
  // "(nu".
  expectRows({
      {"%S", format("%S", u"wide"), u"wide"},
      {"%S null", format("%S", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {"%S outside the BMP", format("%S", u"\U0001F600x"), u"\U0001F600x"},
      {"%4S counts units", format("%4S", u"\U0001F600"), u"  \U0001F600"},
      {"%.3S", format("%.3S", u"abcdef"), u"abc"},
      {"%.1S never splits a pair", format("[%.1S]", u"\U0001F600"), u"[]"},
      {"%.2S of an unterminated array", format("%.2S", std::vector<char16_t>{u'x', u'y', u'z'}.data()), u"xy"},
      {"%.3S null", format("%.3S", static_cast<const char16_t*>(nullptr)), u"(nu"},
  });
}

TEST(Format, ObjectsUnderPercentAt) {
  vx::AutoreleasePoolScope pool;
  RefPtr<TextTestObject> object = adopt(TextTestObject::create("<object>"));
  // Not adopted, so the pool owns it and must stay open while the rows are formatted.
  VxString* emoji = VxString::stringWithUTF8String("\xF0\x9F\x98\x80!");
  // Width and precision apply to the object's description as they do to text, and to "(null)" as
  // well. The casts on null matter: through the ellipsis the argument must arrive as an object
  // pointer.
  expectRows({
      {"%@ string", format("%@", VXSTR("text")), u"text"},
      {"%@ other object", format("%@", object.get()), u"<object>"},
      {"%@ null", format("%@", static_cast<VxObject*>(nullptr)), u"(null)"},
      {"%10@", format("%10@", VXSTR("text")), u"      text"},
      {"%-6@|", format("%-6@|", VXSTR("text")), u"text  |"},
      {"%.2@", format("%.2@", VXSTR("text")), u"te"},
      {"%.1@ never splits a pair", format("[%.1@]", emoji), u"[]"},
      {"%.4@ null", format("%.4@", static_cast<VxObject*>(nullptr)), u"(nul"},
  });
}

TEST(Format, PercentSignsAndDirectivesItDoesNotKnow) {
  // Two cases look alike but treat arguments differently. An unknown directive is copied as it
  // stands and takes none, so in "%5.2k %d" the 5 goes to %d. A known directive whose field is too
  // large is also copied but still takes its arguments: "%*d|%d" with INT_MAX, 1, 2 uses up the
  // first two and prints 2 last. Otherwise later directives would read the wrong values.
  expectRows({
      {"%%", format("100%%"), u"100%"},
      {"trailing %", format("100%"), u"100%"},
      {"only %", format("%"), u"%"},
      {"unfinished directive", format("abc%5.2l"), u"abc%5.2l"},
      {"%k", format("%k"), u"%k"},
      {"%5.2k takes no argument", format("%5.2k %d", 5), u"%5.2k 5"},
      {"%n is not supported", format("%n %d", 5), u"%n 5"},
      {"%hhf", format("%hhf"), u"%hhf"},
      {"%Ld", format("%Ld"), u"%Ld"},
      {"%@ with a length", format("%l@"), u"%l@"},
      {"huge width", format("%999999999d|%d", 1, 2), u"%999999999d|2"},
      {"huge width of text", format("%999999999s|%s", "a", "b"), u"%999999999s|b"},
      // Regression: a * width or precision past the limit once padded gigabytes.
      {"huge * width", format("%*d|%d", INT_MAX, 1, 2), u"%*d|2"},
      {"huge * precision", format("%.*f|%d", INT_MAX, 1.5, 2), u"%.*f|2"},
      {"huge * width of text", format("%*S|%d", INT_MAX, u"w", 2), u"%*S|2"},
      {"huge width, * precision", format("%999999999.*f|%d", 2, 1.5, 3), u"%999999999.*f|3"},
      {"empty", format(""), u""},
      {"no directive", format("plain text"), u"plain text"},
      {"non-ASCII around directives", format("\xC3\xA9%d\xE2\x82\xAC", 1), u"\u00E91\u20AC"},
  });
}

// A width or precision up to the limit of 2^20 units is honoured in full;
// one past it is refused, the directive written as it stands.
TEST(Format, AFieldUpToTheLimitIsWrittenAndOneBeyondIsNot) {
  // The 7 takes one of the 1048576 columns, leaving 1048575 for spaces, or for zeros when the
  // precision asks for them.
  EXPECT_EQ(format("%1048576d|%d", 7, 2), std::u16string(1048575, u' ') + u"7|2");
  EXPECT_EQ(format("%*d|", 1048576, 7), std::u16string(1048575, u' ') + u"7|");
  EXPECT_EQ(format("%.1048576d|", 7), std::u16string(1048575, u'0') + u"7|");
  // One unit more is refused whether the number stands in the format or comes through *. The 2 at
  // the end shows that the arguments were still used up.
  expectRows({
      {"width past the limit", format("%1048577d|%d", 1, 2), u"%1048577d|2"},
      {"* width past the limit", format("%*d|%d", 1048577, 1, 2), u"%*d|2"},
      {"precision past the limit", format("%.1048577d|%d", 1, 2), u"%.1048577d|2"},
  });
}

TEST(Format, MixedArgumentsStayInStep) {
  // Integers, a double and pointers are mixed because each directive must fetch its argument with
  // the right type; one wrong fetch can garble those that follow. 99.44 rounds to 99.4 and gets
  // one space to fill a width of 5.
  expectRows({
      {"mixed", format("%s=%d (%5.1f%%) %@ %S %c %llu", "x", -3, 99.44, VXSTR("ok"), u"w", 'z', 7ULL),
       u"x=-3 ( 99.4%) ok w z 7"},
  });
}

TEST(Format, NullFormatGivesNoString) {
  // Holds no arguments, as va_start was not called on it. It may be passed only because a null
  // format is refused before an argument is read.
  va_list none{};
  EXPECT_EQ(VxString::alloc()->initWithFormat(nullptr, none), nullptr);
  EXPECT_EQ(KvStringCreateWithFormatAndArguments(kKvAllocatorDefault, nullptr, nullptr, none), nullptr);
}

namespace {

// Goes through one front door only, so that a raise can be traced to it; format() above would stop
// at the first of its two calls.
VxString* vxFormat(VxString* formatString, ...) {
  va_list arguments;
  va_start(arguments, formatString);
  struct End {
    va_list& list;
    // va_end must run in the function that called va_start. A destructor does that when the
    // formatter raises too, where a plain call after it would be skipped.
    ~End() { va_end(list); }
  } end{arguments};
  return VxString::alloc()->initWithFormat(formatString, arguments);
}

KvStringRef kvFormat(KvStringRef formatString, ...) {
  va_list arguments;
  va_start(arguments, formatString);
  struct End {
    va_list& list;
    ~End() { va_end(list); }
  } end{arguments};
  // On success the caller owns the returned string; the tests below expect a raise instead, so
  // they ignore the result.
  return KvStringCreateWithFormatAndArguments(kKvAllocatorDefault, nullptr, formatString, arguments);
}

// Runs `step`, which must raise the RaisingObject's VxException.
template <typename Step>
void expectRaises(const char* what, Step step) {
  // Tells a step that returned normally from one that raised. Anything other than a VxException*
  // is not caught here and goes on to the test.
  bool raised = false;
  try {
    step();
  } catch (VxException* exception) {
    raised = true;
    // The reason proves that it is the object's own exception and not some other failure of the
    // formatter.
    EXPECT_EQ(utf8Of(exception->reason()), "description of RaisingObject failed") << what;
  }
  EXPECT_TRUE(raised) << what;
}

}  // namespace

TEST(Format, RaisingDescriptionRaisesAndLeaksNothing) {
  vxtest::LiveObjectCheck check;
  vx::AutoreleasePoolScope pool;
  RefPtr<RaisingObject> raising = adopt(static_cast<RaisingObject*>(RaisingObject::alloc()->init()));
  const std::string longText(1000, 'x');  // the partial text is on the heap
  // The %s is written before the %@ raises, so 1000 characters of partial text exist at that
  // moment and must be freed during unwinding.
  expectRaises("initWithFormat", [&] { vxFormat(VXSTR("%s %@ tail"), longText.c_str(), raising.get()); });
  expectRaises("stringWithFormat",
               [&] { VxString::stringWithFormat(VXSTR("%s %@ tail"), longText.c_str(), raising.get()); });
  expectRaises("KvStringCreateWithFormatAndArguments",
               [&] { kvFormat(KVSTR("%s %@ tail"), longText.c_str(), raising.get()); });
  // Descriptor 2 is standard error. It is captured from here until finish() hands back what was
  // written.
  vxtest::CaptureFd standardError(2);
  expectRaises("VxLog", [&] { VxLog(VXSTR("%s %@ tail"), longText.c_str(), raising.get()); });
  EXPECT_EQ(standardError.finish(), "") << "a failed VxLog writes nothing";
}

// A collection writes its elements' texts into the text being formatted as
// it goes: an element deep inside that raises still raises from every way of
// formatting, and the next line carries none of the collection's text.
TEST(Format, RaisingElementInsideACollectionRaisesAndLeavesNoText) {
  vxtest::LiveObjectCheck check;
  vx::AutoreleasePoolScope pool;
  RefPtr<RaisingObject> raising = adopt(static_cast<RaisingObject*>(RaisingObject::alloc()->init()));
  // The raising object comes second, so "before" has already been written when the exception
  // starts.
  VxObject* inner[] = {VXSTR("before"), raising.get()};
  RefPtr<VxArray> list = adopt(VxArray::alloc()->initWithObjects(inner, 2));
  // The array sits inside a dictionary, so the exception has to pass through two nested
  // descriptions.
  VxObject* values[] = {list.get()};
  VxString* keys[] = {VXSTR("key")};
  RefPtr<VxDictionary> map = adopt(VxDictionary::alloc()->initWithObjects(values, keys, 1));
  expectRaises("description", [&] { map->description(); });
  expectRaises("initWithFormat", [&] { vxFormat(VXSTR("%@ tail"), map.get()); });
  expectRaises("KvStringCreateWithFormatAndArguments", [&] { kvFormat(KVSTR("%@ tail"), map.get()); });
  vxtest::CaptureFd standardError(2);
  expectRaises("VxLog", [&] { VxLog(VXSTR("%@ tail"), map.get()); });
  // A log call that succeeds right after the failed one: text kept back from the failure would
  // come out with this line.
  VxLog(VXSTR("next %@"), VXSTR("line"));
  const std::string written = standardError.finish();
  // "before" could come only from the failed call, since the second one does not mention it.
  EXPECT_EQ(written.find("before"), std::string::npos) << written;
  EXPECT_NE(written.find("next line"), std::string::npos) << written;
}

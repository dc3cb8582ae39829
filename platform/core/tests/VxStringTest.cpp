// VxString: conversions, byte output, equality, constants, ownership.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestObjects.h"
#include "vexbase/KvString.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxString.h"
#include "vxtest/Faults.h"
#include "vxtest/LiveObjects.h"

namespace {

// One text in both encodings, so that each direction of conversion is checked against a fixed
// expectation rather than against the other direction.
struct TextRow {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

const std::vector<TextRow>& textRows() {
  static const std::vector<TextRow> rows = {
      {"empty", "", u""},
      {"ASCII", "plan", u"plan"},
      {"U+00E9 as C3 A9", "\xC3\xA9", u"\u00E9"},
      {"U+20AC in three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"emoji as a pair and four bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\U0001F600z"},
  };
  return rows;
}

// Takes the length from the view, not from a terminator, and passes the units on as they are, lone
// surrogates included. adopt takes over the reference from alloc, so nothing is left to release.
RefPtr<VxString> fromUtf16(std::u16string_view text) {
  return adopt(VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size())));
}

}  // namespace

TEST(VxString, Utf8AndUtf16RoundTrip) {
  vxtest::LiveObjectCheck check;
  vx::AutoreleasePoolScope pool;
  for (const TextRow& row : textRows()) {
    VxString* fromUtf8 = VxString::stringWithUTF8String(row.utf8.c_str());
    ASSERT_NE(fromUtf8, nullptr) << row.name;
    EXPECT_EQ(fromUtf8->characters(), row.utf16) << row.name;
    EXPECT_EQ(fromUtf8->length(), row.utf16.size()) << row.name;

    RefPtr<VxString> wide = fromUtf16(row.utf16);
    EXPECT_EQ(utf8Of(wide.get()), row.utf8) << row.name;
    EXPECT_GE(wide->maximumLengthOfBytesUsingEncoding(VxUTF8StringEncoding), row.utf8.size()) << row.name;

    // One byte more than the text needs, so that bytes[used] is still inside the buffer and shows
    // by its '#' whether a terminator was written. used and remaining start at values that no row
    // expects, which proves that getBytes sets both, even for the empty text.
    std::vector<char> bytes(row.utf8.size() + 1, '#');
    uint32_t used = 99;
    VxRange remaining{9, 9};
    EXPECT_TRUE(wide->getBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), &used, VxUTF8StringEncoding, 0,
                               VxRange{0, wide->length()}, &remaining))
        << row.name;
    EXPECT_EQ(std::string(bytes.data(), used), row.utf8) << row.name;
    EXPECT_EQ(bytes[used], '#') << "no terminator written: " << row.name;
    EXPECT_EQ(remaining.length, 0u) << row.name;
  }
}

TEST(VxString, InvalidUtf8IsRefused) {
  vxtest::LiveObjectCheck check;
  vx::AutoreleasePoolScope pool;
  const char* const invalid[] = {
      "\xFF",              // never a UTF-8 byte
      "\xC3",              // truncated
      ("a\x80" "b"),       // lone continuation byte
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
  };
  for (const char* bytes : invalid) {
    EXPECT_EQ(VxString::stringWithUTF8String(bytes), nullptr) << bytes;
    // The caller gets null and so has nothing to release; the live object check fails if the
    // refused init leaves the object from alloc behind.
    EXPECT_EQ(VxString::alloc()->initWithUTF8String(bytes), nullptr) << bytes;
  }
  EXPECT_EQ(VxString::stringWithUTF8String(nullptr), nullptr);
}

TEST(VxString, LoneSurrogateHasNoUtf8) {
  vxtest::LiveObjectCheck check;
  // In turn: a high surrogate alone, a low one after a letter, a pair in the wrong order, and a
  // high one that the text ends on.
  const std::u16string lone[] = {u"\xD800", u"a\xDC00", u"\xDE00\xD83D", u"ok\xD83D"};
  for (const std::u16string& text : lone) {
    RefPtr<VxString> string = fromUtf16(text);
    EXPECT_EQ(string->UTF8String(), nullptr);
  }
}

TEST(VxString, UTF8StringIsCached) {
  vxtest::LiveObjectCheck check;
  RefPtr<VxString> string = fromUtf16(u"caf\u00E9");
  const char* first = string->UTF8String();
  EXPECT_STREQ(first, "caf\xC3\xA9");
  // Compares pointers, not text: the second call must return the same buffer, so a pointer from
  // the first call stays good.
  EXPECT_EQ(string->UTF8String(), first);
}

TEST(VxString, GetBytesNeverCutsACharacter) {
  // "aé€😀": characters end after 1, 3, 6 and 10 bytes (units 1, 2, 3, 5).
  RefPtr<VxString> string = fromUtf16(u"a\u00E9\u20AC\U0001F600");
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const struct {
    uint32_t bytes;
    uint32_t units;
  } boundaries[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {10, 5}};
  for (uint32_t maxLength = 0; maxLength <= utf8.size(); ++maxLength) {
    // Ends as the last boundary within maxLength. With maxLength 5 that is {3, 2}: the euro sign
    // would need 6 bytes, so 3 are used, and remaining is location 2, length 3.
    auto fit = boundaries[0];
    for (auto boundary : boundaries) {
      if (boundary.bytes <= maxLength) fit = boundary;
    }
    // The spare bytes keep buffer[used] in range even when all 10 bytes are used, so the '#' check
    // holds for each maxLength.
    std::vector<char> buffer(utf8.size() + 4, '#');
    uint32_t used = 99;
    VxRange remaining{};
    const bool complete = string->getBytes(buffer.data(), maxLength, &used, VxUTF8StringEncoding, 0,
                                           VxRange{0, string->length()}, &remaining);
    EXPECT_EQ(used, fit.bytes) << "maxLength " << maxLength;
    EXPECT_EQ(std::string(buffer.data(), used), utf8.substr(0, fit.bytes)) << "maxLength " << maxLength;
    EXPECT_EQ(buffer[used], '#') << "maxLength " << maxLength;
    // The result is true only when the whole range was converted; a short buffer gives false, with
    // remaining telling where to go on.
    EXPECT_EQ(complete, fit.units == string->length()) << "maxLength " << maxLength;
    EXPECT_EQ(remaining.location, fit.units) << "maxLength " << maxLength;
    EXPECT_EQ(remaining.length, string->length() - fit.units) << "maxLength " << maxLength;
  }
}

// A report about text that UTF-8 cannot carry must arrive whole: each lone
// surrogate becomes U+FFFD, and the conversion goes on.
TEST(VxString, GetBytesWritesTheReplacementCharacterForALoneSurrogate) {
  // Six units: two letters, a lone high surrogate, two letters, a lone low surrogate. With three
  // bytes for each replacement that makes 2 + 3 + 2 + 3 = 10 bytes of UTF-8.
  RefPtr<VxString> string = fromUtf16(u"ab\xD800" u"cd\xDC80");
  char buffer[16];
  uint32_t used = 0;
  VxRange remaining{};
  EXPECT_TRUE(string->getBytes(buffer, sizeof buffer, &used, VxUTF8StringEncoding, 0, VxRange{0, 6}, &remaining));
  EXPECT_EQ(std::string(buffer, used), "ab\xEF\xBF\xBD" "cd\xEF\xBF\xBD");
  EXPECT_EQ(remaining.location, 6u);
  EXPECT_EQ(remaining.length, 0u);
  EXPECT_LE(used, string->maximumLengthOfBytesUsingEncoding(VxUTF8StringEncoding)) << "within the bound";

  // The replacement is never cut either.
  EXPECT_FALSE(string->getBytes(buffer, 4, &used, VxUTF8StringEncoding, 0, VxRange{0, 5}, &remaining));
  EXPECT_EQ(std::string(buffer, used), "ab");
  EXPECT_EQ(remaining.location, 2u);

  // Starts just after the surrogate, so no replacement appears. The range counts UTF-16 units, not
  // bytes, and the remaining range may be null.
  EXPECT_TRUE(string->getBytes(buffer, sizeof buffer, &used, VxUTF8StringEncoding, 0, VxRange{3, 2}, nullptr));
  EXPECT_EQ(std::string(buffer, used), "cd");

  EXPECT_TRUE(string->getBytes(nullptr, 0, &used, VxUTF8StringEncoding, 0, VxRange{0, 2}, nullptr))
      << "no buffer: measures";
  EXPECT_EQ(used, 2u);

  // An encoding other than UTF-8 is refused with false, and used is reset to 0 rather than left at
  // the 2 from the call before.
  EXPECT_FALSE(string->getBytes(buffer, sizeof buffer, &used, 1 /* not UTF-8 */, 0, VxRange{0, 2}, nullptr));
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(string->maximumLengthOfBytesUsingEncoding(1), 0u);
}

TEST(VxString, GetBytesRaisesForARangeBeyondTheText) {
  vx::AutoreleasePoolScope pool;
  RefPtr<VxString> string = fromUtf16(u"abc");
  char buffer[8];
  uint32_t used = 0;
  // The text has 3 units. {0, 4} ends one too far; {4, 0} is empty but starts beyond the end; {2,
  // UINT32_MAX} would wrap to an end of 1 if location and length were added in 32 bits, and so
  // look valid.
  const VxRange beyond[] = {{0, 4}, {4, 0}, {2, UINT32_MAX}};
  for (VxRange range : beyond) {
    // Exceptions are thrown as pointers, so a VxObject* handler also catches a pointer to a
    // derived class. The pool above is there for the autoreleased exception.
    EXPECT_THROW(string->getBytes(buffer, sizeof buffer, &used, VxUTF8StringEncoding, 0, range, nullptr), VxObject*)
        << range.location << "," << range.length;
  }
}

TEST(VxString, CharactersNoCopyReadsInPlaceAndFreesOnlyWhenAsked) {
  vxtest::LiveObjectCheck check;
  char16_t callers[] = u"arg\u00E9";
  {
    RefPtr<VxString> string = adopt(VxString::alloc()->initWithCharactersNoCopy(callers, 4, false));
    // The same address shows that the string reads the caller's buffer itself, so the buffer must
    // outlive the string.
    EXPECT_EQ(string->characters().data(), callers);
    EXPECT_STREQ(string->UTF8String(), "arg\xC3\xA9");
  }
  EXPECT_EQ(callers[0], u'a') << "the caller's buffer is left alone";

  // freeWhenDone: freed with free() (the leak checker sees it otherwise).
  auto* owned = static_cast<char16_t*>(std::malloc(4 * sizeof(char16_t)));
  // The fourth unit stays unset: the string must go by the length of 3 and not look for a
  // terminator.
  std::memcpy(owned, u"own", 3 * sizeof(char16_t));
  VxString::alloc()->initWithCharactersNoCopy(owned, 3, true)->release();

  RefPtr<VxString> empty = adopt(VxString::alloc()->initWithCharactersNoCopy(callers, 0, false));
  EXPECT_STREQ(empty->UTF8String(), "");
  EXPECT_EQ(VxString::alloc()->initWithCharactersNoCopy(nullptr, 3, false), nullptr);
}

TEST(VxString, CharactersNoCopyFaultYieldsNullAndReleases) {
  vxtest::LiveObjectCheck check;
  vx::faults::Scope faults;
  char16_t callers[] = u"arg";
  // Makes the next no-copy init fail. It must return null and release the object from alloc, which
  // the live object check confirms.
  vx::faults::arm(vx::faults::Point::StringNoCopyInit);
  EXPECT_EQ(VxString::alloc()->initWithCharactersNoCopy(callers, 3, false), nullptr);
  RefPtr<VxString> next = adopt(VxString::alloc()->initWithCharactersNoCopy(callers, 3, false));
  EXPECT_NE(next.get(), nullptr) << "the fault is for one pass";
}

TEST(VxString, EqualityIsByCharactersOfStringsOnly) {
  vxtest::LiveObjectCheck check;
  RefPtr<VxString> a = fromUtf16(u"CorvPlanEnded");
  RefPtr<VxString> same = fromUtf16(u"CorvPlanEnded");
  RefPtr<VxString> other = fromUtf16(u"CorvPlanPulling");
  RefPtr<VxString> prefix = fromUtf16(u"CorvPlan");
  RefPtr<TextTestObject> notAString = adopt(TextTestObject::create("CorvPlanEnded"));
  EXPECT_TRUE(a->isEqualToString(same.get()));
  EXPECT_TRUE(a->isEqualToString(VXSTR("CorvPlanEnded")));
  EXPECT_TRUE(a->isEqual(same.get()));
  EXPECT_FALSE(a->isEqualToString(other.get()));
  EXPECT_FALSE(a->isEqualToString(prefix.get()));
  EXPECT_FALSE(a->isEqualToString(nullptr));
  EXPECT_FALSE(a->isEqualToString(notAString.get())) << "same description, but not a string";
  // Through vx::send a null receiver answers false instead of being dereferenced.
  EXPECT_FALSE(vx::send(static_cast<VxString*>(nullptr), &VxString::isEqualToString, a.get()));
}

TEST(VxString, DescriptionIsTheStringItself) {
  vxtest::LiveObjectCheck check;
  RefPtr<VxString> string = fromUtf16(u"text");
  // Counts are compared with this base, so the test shows just the one reference that the returned
  // RefPtr holds and gives back at the end of its scope.
  const uint32_t count = string->retainCount();
  {
    RefPtr<VxString> description = string->description();
    EXPECT_EQ(description.get(), string.get());
    EXPECT_EQ(string->retainCount(), count + 1);
  }
  EXPECT_EQ(string->retainCount(), count);
}

TEST(VxString, InitMakesTheEmptyString) {
  vxtest::LiveObjectCheck check;
  RefPtr<VxString> empty = adopt(VxString::alloc()->init());
  EXPECT_EQ(empty->length(), 0u);
  EXPECT_STREQ(empty->UTF8String(), "");
}

TEST(VxString, ConstantsLiveForeverAndAreInterned) {
  const int64_t live = vx::liveObjectCount();
  VxString* constant = VxString::makeConstant("a constant made by this test");
  EXPECT_EQ(vx::liveObjectCount(), live) << "constants are not live objects";
  // More releases than the one reference a caller might think it holds; the text must still be
  // readable afterwards.
  for (int i = 0; i < 5; ++i) constant->release();
  constant->autorelease();  // no pool needed: a constant is never pooled
  EXPECT_STREQ(constant->UTF8String(), "a constant made by this test");
  EXPECT_EQ(VxString::makeConstant("a constant made by this test"), constant);
  EXPECT_EQ(KVSTR("a constant made by this test"), constant) << "VXSTR and KVSTR share one table";
  EXPECT_EQ(VXSTR("vxstr literal"), VXSTR("vxstr literal"));
  EXPECT_NE(KVSTR("one"), KVSTR("two"));
}

TEST(VxString, ConstantsAreInternedAcrossThreads) {
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed; the elements are compared after the joins.
  std::vector<VxString*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 200; ++i) {
        VxString* constant = KVSTR("raced for by several threads");
        // The first pass is the one that may race to create the constant; later passes must keep
        // getting the pointer it returned.
        if (i == 0) seen[t] = constant;
        EXPECT_EQ(constant, seen[t]);
        EXPECT_STREQ(constant->UTF8String(), "raced for by several threads");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (VxString* constant : seen) EXPECT_EQ(constant, seen[0]);
}

// A null receiver gives the zero of the method's return type: 0 for the lengths, a null pointer
// for the text.
TEST(VxString, NullReceiverYieldsZeros) {
  VxString* none = nullptr;
  EXPECT_EQ(vx::send(none, &VxString::length), 0u);
  EXPECT_EQ(vx::send(none, &VxString::maximumLengthOfBytesUsingEncoding, VxUTF8StringEncoding), 0u);
  EXPECT_EQ(vx::send(none, &VxString::UTF8String), nullptr);
}

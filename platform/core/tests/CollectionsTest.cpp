// Arrays, dictionaries, numbers, and the descriptions %@ writes for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/StringInternal.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxException.h"
#include "vexbase/VxNull.h"
#include "vexbase/VxString.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/RetainLog.h"

namespace {

// Tests the ownership, order, lookup and failures of arrays and dictionaries, the shared null
// object, conversion and equality of numbers, and the text each of them gives as its description.
// The helpers below build objects with alloc and an initializer and adopt the result, so
// references end with their scope. Where ownership matters, a RetainLogObject writes its retains,
// releases and dealloc into a string, and the exact sequence is compared. Real numbers are also
// checked directly against the formatter, by a table and by reading many values back.
std::string text(const RefPtr<VxString>& string) { return string ? string->UTF8String() : "(null)"; }

// The vector holds bare pointers: the caller has to keep the elements alive until the array has
// taken its own references.
RefPtr<VxArray> array(std::vector<VxObject*> objects) {
  return adopt(VxArray::alloc()->initWithObjects(objects.data(), static_cast<uint32_t>(objects.size())));
}

// Takes the keys first, whereas the initializer takes the objects first. The count comes from the
// keys, so `objects` must have at least as many entries.
RefPtr<VxDictionary> dictionary(std::vector<VxString*> keys, std::vector<VxObject*> objects) {
  return adopt(
      VxDictionary::alloc()->initWithObjects(objects.data(), keys.data(), static_cast<uint32_t>(keys.size())));
}

RefPtr<VxNumber> number(int64_t value) { return adopt(VxNumber::alloc()->initWithInt64(value)); }
RefPtr<VxNumber> unsignedNumber(uint64_t value) { return adopt(VxNumber::alloc()->initWithUInt64(value)); }
RefPtr<VxNumber> real(double value) { return adopt(VxNumber::alloc()->initWithDouble(value)); }
RefPtr<VxNumber> boolean(bool value) { return adopt(VxNumber::alloc()->initWithBool(value)); }

// A string with the same text as a constant but a distinct object.
RefPtr<VxString> fresh(const char* utf8) { return adopt(VxString::alloc()->initWithUTF8String(utf8)); }

}  // namespace

TEST(VxArray, HoldsItsElementsInOrderAndReleasesThemWithItself) {
  vxtest::LiveObjectCheck live;
  std::string log;
  RetainLogObject* a = RetainLogObject::create(&log, "a");
  RetainLogObject* b = RetainLogObject::create(&log, "b");
  RefPtr<VxArray> list = array({a, b, a});
  // Gives up the references from create; from here on only the array keeps the two objects alive.
  a->release();
  b->release();
  EXPECT_EQ(list->count(), 3u);
  EXPECT_EQ(list->objectAtIndex(0), a);
  EXPECT_EQ(list->objectAtIndex(1), b);
  // An index past the end gives null and does not raise.
  EXPECT_EQ(list->objectAtIndex(3), nullptr);
  std::vector<VxObject*> walked;
  list->forEachElement([&](VxObject* o) { walked.push_back(o); });
  EXPECT_EQ(walked, (std::vector<VxObject*>{a, b, a}));
  // Drops the entries written while the array was built, leaving only its teardown to compare.
  log.clear();
  list = nullptr;
  // Slots are released front to back. Object a sits in two slots, so its first release leaves it
  // alive and it goes with the third slot; b goes with its only one.
  EXPECT_EQ(log, "release(a) release(b) dealloc(b) release(a) dealloc(a) ");
}

TEST(VxArray, NullElementRaisesAndLeavesNothingAlive) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  VxObject* objects[] = {VXSTR("a"), nullptr};
  try {
    // Nothing keeps the result of alloc here, so the initializer that raises also has to give up
    // the half-made array.
    VxArray::alloc()->initWithObjects(objects, 2);
    FAIL() << "no exception";
  } catch (VxException* e) {
    EXPECT_TRUE(e->name()->isEqualToString(VxInvalidArgumentException()));
  }
}

TEST(VxDictionary, LooksUpKeysByTextAndKeepsTheGivenOrder) {
  vxtest::LiveObjectCheck live;
  // A separate object with the same text as the constant used for the lookup, so a match by
  // pointer would fail.
  RefPtr<VxString> clientsKey = fresh("CorvPlanClientIdentifiers");
  RefPtr<VxArray> clients = array({VXSTR("A"), VXSTR("B")});
  RefPtr<VxArray> entities = array({VXSTR("X")});
  RefPtr<VxDictionary> info =
      dictionary({VXSTR("CorvPlanEntityNames"), clientsKey.get()}, {entities.get(), clients.get()});

  struct Row {
    VxObject* key;
    VxObject* expected;
  };
  RefPtr<VxString> otherCopy = fresh("CorvPlanEntityNames");
  // Lookup is case-sensitive, and a null key or one that is not a string gives null like a missing
  // one.
  const Row rows[] = {
      {VXSTR("CorvPlanClientIdentifiers"), clients.get()},
      {otherCopy.get(), entities.get()},
      {VXSTR("corvplanentitynames"), nullptr},
      {VXSTR("Missing"), nullptr},
      {nullptr, nullptr},
      {clients.get(), nullptr},  // not a string
  };
  for (const Row& row : rows) EXPECT_EQ(info->objectForKey(row.key), row.expected);

  EXPECT_EQ(info->count(), 2u);
  EXPECT_EQ(text(info->keyAtIndex(0)), "CorvPlanEntityNames");
  EXPECT_EQ(info->objectAtIndex(1), clients.get());
  EXPECT_EQ(info->keyAtIndex(2), nullptr);
  std::string keys;
  // Walks the keys, not the values, which is why the cast to a string holds.
  info->forEachElement([&](VxObject* key) { keys += text(static_cast<VxString*>(key)) + " "; });
  EXPECT_EQ(keys, "CorvPlanEntityNames CorvPlanClientIdentifiers ");
}

TEST(VxDictionary, ALaterDuplicateKeyReplacesTheValueInTheFirstPlace) {
  vxtest::LiveObjectCheck live;
  std::string log;
  RetainLogObject* first = RetainLogObject::create(&log, "first");
  RefPtr<VxString> sameKey = fresh("k");
  RefPtr<VxDictionary> d =
      dictionary({VXSTR("k"), VXSTR("other"), sameKey.get()}, {first, VXSTR("o"), VXSTR("second")});
  first->release();
  // The dictionary retained the first value and released it on meeting the repeated key; the
  // second release is the test's own, and the last.
  EXPECT_EQ(log, "retain(first) release(first) release(first) dealloc(first) ");
  // The repeated key keeps its place before "other" and adds no entry.
  EXPECT_EQ(text(d->description()), "{k = second; other = o}");
}

// Many keys, some given twice, some differing only in length or in one unit
// past the first eight: each is found by any string of its text, the order
// is the given one, and a repeated key's later value sits in the first
// one's place.
TEST(VxDictionary, ManyKeysAreFoundByTextInTheGivenOrder) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  // The keys of one repeated letter differ only in length, and two others only in their ninth
  // unit. The last is a lone surrogate, which has no UTF-8 form but is still a valid key.
  std::vector<std::u16string> texts = {u"", u"a", u"aa", u"aaa", u"aaaa", u"aaaaa", u"abcdefgh", u"abcdefghi",
                                       u"abcdefghj", u"\u00e9t\u00e9", u"\U0001F600", std::u16string(1, u'\xD800')};
  // Each text is unique, since i % 26 picks the letter and i / 26 the last character. For i = 27
  // it is "client-bxx" followed by U+4E01.
  for (int i = 0; i < 20000; ++i) texts.push_back(u"client-" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                                                  std::u16string(static_cast<std::size_t>(i % 5), u'x') +
                                                  static_cast<char16_t>(0x4e00 + i / 26));
  // Each call makes a new string; the pool owns it until the test ends, so the bare pointers in
  // the vectors stay valid.
  auto make = [](const std::u16string& text) {
    return vx::autoreleased(VxString::alloc()->initWithCharacters(text.data(), static_cast<uint32_t>(text.size())));
  };
  std::vector<VxString*> keys;
  std::vector<VxObject*> values;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    keys.push_back(make(texts[i]));
    values.push_back(vx::autoreleased(VxNumber::alloc()->initWithInt64(static_cast<int64_t>(i))));
  }
  // Every seventh key again, with a value of its own, as a new string.
  for (std::size_t i = 0; i < texts.size(); i += 7) {
    keys.push_back(make(texts[i]));
    // The negated index tells a later value from the first: key 7 goes from 7 to -7. For key 0
    // both values are 0.
    values.push_back(vx::autoreleased(VxNumber::alloc()->initWithInt64(-static_cast<int64_t>(i))));
  }
  RefPtr<VxDictionary> d = adopt(
      VxDictionary::alloc()->initWithObjects(values.data(), keys.data(), static_cast<uint32_t>(keys.size())));
  // Repeated keys are not counted.
  ASSERT_EQ(d->count(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const int64_t expected = i % 7 == 0 ? -static_cast<int64_t>(i) : static_cast<int64_t>(i);
    auto* found = static_cast<VxNumber*>(d->objectForKey(make(texts[i])));
    ASSERT_NE(found, nullptr) << i;
    ASSERT_EQ(found->int64Value(), expected) << i;
    // Compares pointers: the key object given first stays in its slot, and the equal string that
    // came later is not put there.
    ASSERT_EQ(d->keyAtIndex(static_cast<uint32_t>(i)), keys[i]) << i;
    ASSERT_EQ(d->objectAtIndex(static_cast<uint32_t>(i)), found) << i;
  }
  // Near misses: one letter more than the longest run of "a", another eighth unit, a bare prefix,
  // and other case.
  const std::u16string missing[] = {u"b", u"aaaaaa", u"abcdefgk", u"client-", u"CLIENT-a\u4e00"};
  for (const std::u16string& text : missing) EXPECT_EQ(d->objectForKey(make(text)), nullptr);

  RefPtr<VxDictionary> empty = adopt(VxDictionary::alloc()->init());
  EXPECT_EQ(empty->count(), 0u);
  // The empty text is a possible key, so an empty dictionary has to say it is absent.
  EXPECT_EQ(empty->objectForKey(VXSTR("")), nullptr);
}

// Every size up to past the second doubling of the index, where a full index
// would leave a missing key nowhere to stop: each present key is found, and
// each absent one (other texts, a prefix, an empty text) is not.
TEST(VxDictionary, AbsentKeysAreNotFoundAtEverySize) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  for (uint32_t size = 1; size <= 17; ++size) {
    SCOPED_TRACE(size);
    std::vector<VxString*> keys;
    std::vector<VxObject*> values;
    for (uint32_t i = 0; i < size; ++i) {
      keys.push_back(VxString::stringWithUTF8String(("key-" + std::to_string(i)).c_str()));
      values.push_back(vx::autoreleased(VxNumber::alloc()->initWithInt64(i)));
    }
    RefPtr<VxDictionary> d = adopt(VxDictionary::alloc()->initWithObjects(values.data(), keys.data(), size));
    ASSERT_EQ(d->count(), size);
    // Compares the value objects themselves, so a hit on a neighbouring key would show.
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(d->objectForKey(keys[i]), values[i]) << i;
    // At the largest size the keys end at "key-16", so "key-17" is absent at each size.
    for (const char* absent : {"key-", "key-17", "key-99", "", "KEY-0", "other"}) {
      ASSERT_EQ(d->objectForKey(VxString::stringWithUTF8String(absent)), nullptr) << absent;
    }
  }
}

TEST(VxNull, IsOneImmortalObjectThatStandsInACollectionsSlot) {
  vxtest::LiveObjectCheck live;
  VxNull* null = VxNull::null();
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(VxNull::null(), null);
  EXPECT_TRUE(null->isKindOfClass(VxNull::classObject()));
  // A new one is the shared one; retain and release leave it alive.
  EXPECT_EQ(VxNull::alloc()->init(), null);
  null->retain();
  null->release();
  // One release more than there were retains; an ordinary object would be gone here, and the calls
  // below would touch freed memory.
  null->release();
  EXPECT_EQ(text(null->description()), "<null>");
  EXPECT_TRUE(null->isEqual(VxNull::null()));
  EXPECT_FALSE(null->isEqual(VXSTR("<null>")));
  RefPtr<VxArray> list = array({VXSTR("A"), null});
  EXPECT_EQ(text(list->description()), "(A, <null>)");
  RefPtr<VxDictionary> map = dictionary({VXSTR("fd")}, {null});
  // A stored null object is returned as itself, which tells the slot apart from a missing key, for
  // which lookup gives a null pointer.
  EXPECT_EQ(map->objectForKey(VXSTR("fd")), null);
  EXPECT_EQ(text(map->description()), "{fd = <null>}");
}

TEST(Descriptions, CollectionsAndNumbersDescribeThemselves) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxArray> inner = array({VXSTR("B"), VXSTR("C")});
  // Holds a reference, so objects made inside the table live as long as its rows.
  struct Row {
    RefPtr<VxObject> object;
    const char* expected;
  };
  // Temporaries inside a row live until the table is initialized, by which time the containers
  // hold them. The two extreme integers do not fit a double exactly, so their digits show that
  // they are not formatted through one. A real 3 reads like an integer, while booleans read as
  // words.
  const Row rows[] = {
      {array({}), "()"},
      {array({VXSTR("A"), VXSTR("B")}), "(A, B)"},
      {array({VXSTR("A"), inner.get()}), "(A, (B, C))"},
      {dictionary({}, {}), "{}"},
      {dictionary({VXSTR("key"), VXSTR("key2")}, {VXSTR("value"), VXSTR("value2")}),
       "{key = value; key2 = value2}"},
      {dictionary({VXSTR("list")}, {inner.get()}), "{list = (B, C)}"},
      {array({number(1).get(), dictionary({VXSTR("k")}, {array({boolean(true).get(), VxNull::null()}).get()}).get()}),
       "(1, {k = (true, <null>)})"},
      {boolean(true), "true"},
      {boolean(false), "false"},
      {number(-3), "-3"},
      {number(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {unsignedNumber(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {real(2.5), "2.5"},
      {real(0.1), "0.1"},
      {real(-1.0 / 3.0), "-0.3333333333333333"},
      {real(1e21), "1e+21"},
      {real(3), "3"},
  };
  for (const Row& row : rows) EXPECT_EQ(text(row.object->description()), row.expected);
}

TEST(Descriptions, APlainObjectGivesItsClassAndAddress) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxObject> object = adopt(VxObject::alloc()->init());
  char expected[64];
  // The address is formatted by the same %p that the expected text of the description relies on.
  snprintf(expected, sizeof expected, "<VxObject: %p>", static_cast<void*>(object.get()));
  EXPECT_EQ(text(object->description()), expected);
  RefPtr<VxObject> other = adopt(VxObject::alloc()->init());
  EXPECT_TRUE(object->isEqual(object.get()));
  // Without an override, equality is identity.
  EXPECT_FALSE(object->isEqual(other.get()));
  std::vector<VxObject*> walked;
  object->forEachElement([&](VxObject* o) { walked.push_back(o); });
  EXPECT_TRUE(walked.empty());
}

TEST(VxNumber, ConvertsBetweenKindsAndComparesByValue) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxNumber> n = real(-2.75);
  EXPECT_EQ(n->kind(), VxNumber::Kind::Real);
  // Truncates toward zero; rounding would give -3.
  EXPECT_EQ(n->int64Value(), -2);
  // A negative value becomes 0 and does not wrap around.
  EXPECT_EQ(n->uint64Value(), 0u);
  EXPECT_TRUE(n->boolValue());
  // Out of range saturates at the largest int64; NaN, which has no nearest integer, gives 0.
  EXPECT_EQ(real(1e30)->int64Value(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(real(NAN)->int64Value(), 0);
  EXPECT_EQ(boolean(true)->int64Value(), 1);
  EXPECT_EQ(unsignedNumber(7)->doubleValue(), 7.0);

  struct Row {
    RefPtr<VxNumber> a;
    RefPtr<VxObject> b;
    bool equal;
  };
  // Kinds mix by value, so 3 equals 3.0. -1 and the largest uint64 have the same 64 bits and must
  // still differ. A boolean equals only a boolean here, although true converts to 1.
  const Row rows[] = {
      {number(3), unsignedNumber(3), true},
      {number(3), real(3.0), true},
      {number(-1), unsignedNumber(std::numeric_limits<uint64_t>::max()), false},
      {boolean(true), number(1), false},
      {boolean(true), boolean(true), true},
      {number(2), number(3), false},
      {number(3), VXSTR("3"), false},
      {number(3), nullptr, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.a->isEqual(row.b.get()), row.equal) << text(row.a->description());
  }
}

// A real number's description is the shortest text that reads back as the
// same double: the fewest significant digits, then the shorter of the fixed
// and the scientific form (fixed on a tie), the exponent signed and of two
// digits at least.
TEST(Descriptions, RealNumbersAreTheirShortestTextThatReadsBack) {
  struct Row {
    double value;
    const char* expected;
  };
  // 1e-4 is scientific because "1e-04" is one character shorter than "0.0001"; 0.00012 takes seven
  // in both forms, and the tie goes to fixed. 9007199254740993 has no double of its own, so its
  // literal is already ...992.
  const Row rows[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-42.125, "-42.125"},
      {100.0, "100"},
      {123000.0, "123000"},
      {1234567.0, "1234567"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {9007199254740993.0, "9007199254740992"},
      {123456789012345678.0, "123456789012345680"},
      {1e21, "1e+21"},
      {8.41e21, "8.41e+21"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {1e100, "1e+100"},
      {1e-4, "1e-04"},
      {0.00012, "0.00012"},
      {1e-5, "1e-05"},
      {5e-7, "5e-07"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::ldexp(1.0, 1023), "8.98846567431158e+307"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const Row& row : rows) {
    char text[64];
    vx::shortestDecimal(row.value, text, sizeof text);
    // Hexfloat shows the exact value when a row fails.
    EXPECT_EQ(std::string(text), row.expected) << std::hexfloat << row.value;
    // The qualified name is needed because the local buffer hides the helper function.
    EXPECT_EQ(::text(real(row.value)->description()), row.expected);
  }

  // Powers of two, where the gap below is half the gap above, and random
  // bit patterns: each text reads back, and is never longer than the
  // 17-digit form that always does.
  std::vector<double> values;
  // From the smallest subnormal double to the largest power of two a double can hold.
  for (int e = -1074; e <= 1023; ++e) {
    values.push_back(std::ldexp(1.0, e));
    values.push_back(-std::ldexp(1.0, e));
  }
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(1234);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaN are left out: NaN does not equal itself, so reading it back could not be
    // checked this way.
    if (std::isfinite(value)) values.push_back(value);
    // The shift of 0 to 63 bits spreads the magnitudes, and the division adds a binary fraction:
    // 1536 becomes 1.5. Random bit patterns alone would seldom give such everyday numbers.
    values.push_back(static_cast<double>(static_cast<int64_t>(bits >> (bits & 63))) / 1024.0);
  }
  for (double value : values) {
    char text[64];
    vx::shortestDecimal(value, text, sizeof text);
    // Plain equality cannot tell -0 from 0; the table above covers that sign.
    ASSERT_EQ(std::strtod(text, nullptr), value) << text;
    char longForm[64];
    std::snprintf(longForm, sizeof longForm, "%.17g", value);
    ASSERT_LE(std::strlen(text), std::strlen(longForm)) << text;
  }

  // A buffer too small keeps what fits, terminated.
  char small[4];
  // Four bytes hold three characters and the terminator, so "0.3333" is cut to "0.3".
  vx::shortestDecimal(0.3333, small, sizeof small);
  EXPECT_EQ(std::string(small), "0.3");
}

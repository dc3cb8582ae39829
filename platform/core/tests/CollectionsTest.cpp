// Arrays, dictionaries, numbers, and the descriptions %@ writes for them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/RetainLog.h"

namespace {

std::string text(const RefPtr<VxString>& string) { return string ? string->UTF8String() : "(null)"; }

RefPtr<VxArray> array(std::vector<VxObject*> objects) {
  return adopt(VxArray::alloc()->initWithObjects(objects.data(), static_cast<uint32_t>(objects.size())));
}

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
  a->release();
  b->release();
  EXPECT_EQ(list->count(), 3u);
  EXPECT_EQ(list->objectAtIndex(0), a);
  EXPECT_EQ(list->objectAtIndex(1), b);
  EXPECT_EQ(list->objectAtIndex(3), nullptr);
  std::vector<VxObject*> walked;
  list->forEachElement([&](VxObject* o) { walked.push_back(o); });
  EXPECT_EQ(walked, (std::vector<VxObject*>{a, b, a}));
  log.clear();
  list = nullptr;
  EXPECT_EQ(log, "release(a) release(b) dealloc(b) release(a) dealloc(a) ");
}

TEST(VxArray, NullElementRaisesAndLeavesNothingAlive) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  VxObject* objects[] = {VXSTR("a"), nullptr};
  try {
    VxArray::alloc()->initWithObjects(objects, 2);
    FAIL() << "no exception";
  } catch (VxException* e) {
    EXPECT_TRUE(e->name()->isEqualToString(VxInvalidArgumentException()));
  }
}

TEST(VxDictionary, LooksUpKeysByTextAndKeepsTheGivenOrder) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxString> clientsKey = fresh("CorvPlanClientIdentifiers");
  RefPtr<VxArray> clients = array({VXSTR("A"), VXSTR("B")});
  RefPtr<VxArray> entities = array({VXSTR("X")});
  RefPtr<VxDictionary> info = dictionary({VXSTR("CorvPlanEntityNames"), clientsKey.get()}, {entities.get(), clients.get()});

  struct Row {
    VxObject* key;
    VxObject* expected;
  };
  RefPtr<VxString> otherCopy = fresh("CorvPlanEntityNames");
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
  EXPECT_EQ(log, "retain(first) release(first) release(first) dealloc(first) ");
  EXPECT_EQ(text(d->description()), "{k = second; other = o}");
}

TEST(Descriptions, CollectionsAndNumbersDescribeThemselves) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxArray> inner = array({VXSTR("B"), VXSTR("C")});
  struct Row {
    RefPtr<VxObject> object;
    const char* expected;
  };
  const Row rows[] = {
      {array({}), "()"},
      {array({VXSTR("A"), VXSTR("B")}), "(A, B)"},
      {array({VXSTR("A"), inner.get()}), "(A, (B, C))"},
      {dictionary({}, {}), "{}"},
      {dictionary({VXSTR("key"), VXSTR("key2")}, {VXSTR("value"), VXSTR("value2")}),
       "{key = value; key2 = value2}"},
      {dictionary({VXSTR("list")}, {inner.get()}), "{list = (B, C)}"},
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
  snprintf(expected, sizeof expected, "<VxObject: %p>", static_cast<void*>(object.get()));
  EXPECT_EQ(text(object->description()), expected);
  RefPtr<VxObject> other = adopt(VxObject::alloc()->init());
  EXPECT_TRUE(object->isEqual(object.get()));
  EXPECT_FALSE(object->isEqual(other.get()));
  std::vector<VxObject*> walked;
  object->forEachElement([&](VxObject* o) { walked.push_back(o); });
  EXPECT_TRUE(walked.empty());
}

TEST(VxNumber, ConvertsBetweenKindsAndComparesByValue) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxNumber> n = real(-2.75);
  EXPECT_EQ(n->kind(), VxNumber::Kind::Real);
  EXPECT_EQ(n->int64Value(), -2);
  EXPECT_EQ(n->uint64Value(), 0u);
  EXPECT_TRUE(n->boolValue());
  EXPECT_EQ(real(1e30)->int64Value(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(real(NAN)->int64Value(), 0);
  EXPECT_EQ(boolean(true)->int64Value(), 1);
  EXPECT_EQ(unsignedNumber(7)->doubleValue(), 7.0);

  struct Row {
    RefPtr<VxNumber> a;
    RefPtr<VxObject> b;
    bool equal;
  };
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

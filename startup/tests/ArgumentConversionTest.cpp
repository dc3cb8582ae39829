// YSMainUTF8: wide arguments to platform strings to UTF-8, the body's result
// passed on, and every failed check reported to the assertion handler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "YSMainInternal.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/Faults.h"

using vx::faults::Point;

namespace {

// What the body saw, copied while it ran: the texts, and the pointers to
// them. The vector itself lives in YSMainUTF8's frame and ends with it; the
// texts it points to belong to the pool.
std::vector<std::string> seen;
std::vector<const char*> seenPointers;
int32_t seenCount = -1;
int32_t bodyResult = 0;

int32_t recordingBody(int32_t argc, char** argv) {
  seenCount = argc;
  seen.clear();
  seenPointers.clear();
  for (int32_t i = 0; i < argc; ++i) {
    seen.emplace_back(argv[i]);
    seenPointers.push_back(argv[i]);
  }
  return bodyResult;
}

// Wide arguments that the test owns, as YSMainUTF8 receives them.
class WideArguments {
 public:
  explicit WideArguments(std::vector<std::u16string> arguments) : storage_(std::move(arguments)) {
    for (auto& a : storage_) pointers_.push_back(a.data());
  }
  int32_t count() const { return static_cast<int32_t>(storage_.size()); }
  LPWSTR* vector() { return pointers_.data(); }

 private:
  std::vector<std::u16string> storage_;
  std::vector<LPWSTR> pointers_;
};

struct ConversionRow {
  const char* what;
  std::vector<std::u16string> wide;
  std::vector<std::string> utf8;
};

class ArgumentConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::faults::disarmAll();
    seen.clear();
    seenPointers.clear();
    seenCount = -1;
    bodyResult = 0;
  }
  void TearDown() override { vx::faults::disarmAll(); }
};

TEST_F(ArgumentConversion, ConvertsEveryArgument) {
  const ConversionRow rows[] = {
      {"no arguments", {}, {}},
      {"an empty argument", {u""}, {""}},
      {"ASCII", {u"plan-observer", u"--x", u"a b"}, {"plan-observer", "--x", "a b"}},
      {"U+00E9", {u"\x00e9"}, {"\xC3\xA9"}},
      {"other planes", {u"\x4e2d", u"\xd83d\xde00"}, {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    vx::AutoreleasePoolScope pool;
    WideArguments wide(row.wide);
    uint64_t pendingBefore = VxAutoreleasePool::pendingObjectCount();
    EXPECT_EQ(YSMainUTF8(recordingBody, wide.count(), wide.vector()), 0);
    EXPECT_EQ(seenCount, wide.count());
    EXPECT_EQ(seen, row.utf8);
    // The pool holds one string per argument, and their UTF-8 stays valid
    // until it drains.
    EXPECT_EQ(VxAutoreleasePool::pendingObjectCount() - pendingBefore, row.wide.size());
    ASSERT_EQ(seenPointers.size(), row.utf8.size());
    for (size_t i = 0; i < row.utf8.size(); ++i) EXPECT_STREQ(seenPointers[i], row.utf8[i].c_str());
  }
}

TEST_F(ArgumentConversion, PassesTheBodysResultOn) {
  for (int32_t result : {0, 7, -1, failureExitCode, INT32_MIN}) {
    vx::AutoreleasePoolScope pool;
    WideArguments wide({u"a"});
    bodyResult = result;
    EXPECT_EQ(YSMainUTF8(recordingBody, wide.count(), wide.vector()), result);
  }
}

// The reason of the exception that YSMainUTF8 raised, as UTF-16 (it may hold
// the lone surrogate that made the conversion fail); "none" when it did not
// raise.
std::u16string reasonOfFailure(MainProgram body, WideArguments& wide) {
  try {
    YSMainUTF8(body, wide.count(), wide.vector());
  } catch (VxException* e) {
    EXPECT_TRUE(vx::send(e, &VxException::name)->isEqualToString(VxInternalInconsistencyException()));
    return std::u16string(e->reason()->characters());
  }
  return u"none";
}

const std::u16string kAssertion = u"Assertion failure in YSMainUTF8(), YSMainInternal.cpp:";

TEST_F(ArgumentConversion, NullBodyIsReported) {
  vx::AutoreleasePoolScope pool;
  WideArguments wide({u"a"});
  uint64_t strings = vx::faults::passes(Point::StringNoCopyInit);
  EXPECT_EQ(reasonOfFailure(nullptr, wide), kAssertion + u"134: can't run a nil main program");
  EXPECT_EQ(vx::faults::passes(Point::StringNoCopyInit), strings);  // nothing converted
}

TEST_F(ArgumentConversion, FailedStringReportsTheHighestIndex) {
  vx::AutoreleasePoolScope pool;
  WideArguments wide({u"first", u"second", u"th\x00efrd"});
  vx::faults::arm(Point::StringNoCopyInit, 0, -1);
  EXPECT_EQ(reasonOfFailure(recordingBody, wide), kAssertion + u"144: could not instantiate VxString for th\x00efrd");
  EXPECT_EQ(vx::faults::passes(Point::StringNoCopyInit), 1u);
  EXPECT_EQ(seenCount, -1);
}

TEST_F(ArgumentConversion, FailedUtf8ComesAfterEveryStringAndReportsTheHighestIndex) {
  vx::AutoreleasePoolScope pool;
  const std::u16string bad0 = u"lone\xdcff";
  const std::u16string bad1 = u"\xd800high";
  WideArguments wide({bad0, bad1, u"fine"});
  EXPECT_EQ(reasonOfFailure(recordingBody, wide), kAssertion + u"154: could not instantiate UTF-8 for " + bad1);
  EXPECT_EQ(vx::faults::passes(Point::StringNoCopyInit), 3u);
  EXPECT_EQ(seenCount, -1);
}

TEST_F(ArgumentConversion, FailedUtf8OfTheLastArgumentAloneIsReported) {
  vx::AutoreleasePoolScope pool;
  WideArguments wide({u"a", u"b\xdc80"});
  EXPECT_EQ(reasonOfFailure(recordingBody, wide), kAssertion + u"154: could not instantiate UTF-8 for b\xdc80");
  EXPECT_EQ(seenCount, -1);
}

TEST_F(ArgumentConversion, BodyExceptionsPassThrough) {
  vx::AutoreleasePoolScope pool;
  WideArguments wide({u"a"});
  auto throwingBody = [](int32_t, char**) -> int32_t { throw std::string("through"); };
  try {
    YSMainUTF8(throwingBody, wide.count(), wide.vector());
    ADD_FAILURE() << "no exception";
  } catch (const std::string& s) {
    EXPECT_EQ(s, "through");
  }
}

TEST_F(ArgumentConversion, ManyArgumentsBeyondTheFrameBuffer) {
  vx::AutoreleasePoolScope pool;
  std::vector<std::u16string> many;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    std::string s = "arg" + std::to_string(i);
    many.emplace_back(s.begin(), s.end());
    expected.push_back(s);
  }
  WideArguments wide(many);
  bodyResult = 3;
  EXPECT_EQ(YSMainUTF8(recordingBody, wide.count(), wide.vector()), 3);
  EXPECT_EQ(seen, expected);
}

}  // namespace

// The thread's record: one per thread, and what a destructor that runs after
// its teardown still finds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/ThreadState.h"
#include "vexbase/VxAssertionHandler.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"

namespace {

TEST(ThreadState, IsOneRecordPerThreadThatHoldsItsPoolsAndHandler) {
  vx::ThreadState* here = vx::ThreadState::current();
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(vx::ThreadState::current(), here);
  vx::ThreadState* there = nullptr;
  VxAssertionHandler* thereHandler = nullptr;
  std::thread([&] {
    there = vx::ThreadState::current();
    thereHandler = VxAssertionHandler::currentHandler();
  }).join();
  // Only the addresses are compared, as the other thread has ended by now. The record of this
  // thread lived throughout, so the two cannot share an address.
  EXPECT_NE(there, nullptr);
  EXPECT_NE(there, here);
  EXPECT_NE(thereHandler, VxAssertionHandler::currentHandler());
  EXPECT_EQ(VxAssertionHandler::currentHandler(), &*here->assertionHandler);

  vx::AutoreleasePoolScope pool;
  EXPECT_NE(here->pools.innermost, nullptr);
  // Taken as a base because the count need not start at zero; the convenience constructor below
  // must add exactly one autoreleased object to it.
  const uint64_t before = here->pools.pending;
  VxString::stringWithUTF8String("kept by the pool");
  EXPECT_EQ(here->pools.pending, before + 1);
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), here->pools.pending);
}

// What a thread_local made before the record finds in its destructor, which
// runs after the record's teardown.
struct LateResult {
  bool recordGone = false;
  bool handlerRaised = false;
  std::string reason;
  // Starts at 1 so that the 0 the test expects can only come from the destructor's own reading.
  uint64_t pending = 1;
  VxObject* leftAlive = nullptr;
};

// A thread_local's destructor takes no arguments, so it finds its result here. Set before the
// thread starts; the result lives in the test's frame, which outlasts the join.
LateResult* lateResult = nullptr;

struct Late {
  ~Late();
};

Late::~Late() {
  LateResult& result = *lateResult;
  result.recordGone = vx::ThreadState::current() == nullptr;
  try {
    VxAssertionHandler::currentHandler()->handleFailureInFunction(VXSTR("late"), VXSTR("ThreadStateTest.cpp"), 1,
                                                                  VXSTR("after %s"), "teardown");
  } catch (VxException* exception) {
    result.handlerRaised = true;
    const char* text = vx::send(exception->reason(), &VxString::UTF8String);
    result.reason = text ? text : "";
    // Its autorelease found no pool: the reference is still here.
    exception->release();
  }
  result.pending = VxAutoreleasePool::pendingObjectCount();
  // No pool: left alive and reported.
  result.leftAlive = VxString::alloc()->initWithUTF8String("late object");
  result.leftAlive->autorelease();
}

TEST(ThreadState, ALateDestructorStillLogsRaisesAndIsToldThereIsNoPool) {
  vxtest::CaptureFd standardError(2);
  LateResult result;
  lateResult = &result;
  std::thread([] {
    thread_local Late late;  // made first, so destroyed after the record
    static_cast<void>(&late);
    // Thread_locals are destroyed in reverse order of construction, so what this call sets up for
    // the thread after late is gone when late's destructor runs.
    VxLog(VXSTR("early"));
  }).join();
  const std::vector<std::string> lines = vxtest::consoleMessages(standardError.finish());
  EXPECT_TRUE(result.recordGone);
  EXPECT_TRUE(result.handlerRaised);
  EXPECT_EQ(result.reason, "Assertion failure in late(), ThreadStateTest.cpp:1: after teardown");
  EXPECT_EQ(result.pending, 0u);
  ASSERT_NE(result.leftAlive, nullptr);
  // The autorelease without a pool took nothing away: the one reference from alloc remains, and
  // the test gives it back at the end.
  EXPECT_EQ(result.leftAlive->retainCount(), 1u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "early");
  for (int i : {1, 2}) {
    EXPECT_NE(lines[i].find(i == 1 ? "autorelease of <VxException: " : "autorelease of <VxString: "), std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find("with no pool in place; the object is left alive"), std::string::npos) << lines[i];
  }
  result.leftAlive->release();
}

}  // namespace

// Platform exceptions, the assertion handler, and the failing pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vexbase/VxAssertionHandler.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/Faults.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/RetainLog.h"

namespace {

// A null string becomes the text "(null)", because building a std::string from a null pointer is
// undefined behaviour.
std::string text(VxString* string) { return string ? string->UTF8String() : "(null)"; }
std::string text(const RefPtr<VxString>& string) { return text(string.get()); }

// An ordinary C++ frame with something to clean up on the way out.
struct Unwound {
  // Borrowed, so the string must outlive every frame that holds a guard on it.
  std::string* log;
  // Runs on a normal return as well as on unwinding, so the log counts the frames left, whichever
  // way they were left.
  ~Unwound() { *log += "unwound "; }
};

// The guard is built before the depth is looked at, so even a call with a negative depth, which
// returns without raising, logs one word.
void raiseThroughFrames(std::string* log, int depth) {
  Unwound guard{log};
  if (depth < 0) return;
  if (depth > 0) {
    raiseThroughFrames(log, depth - 1);
  } else {
    VxException::raise(VxInvalidArgumentException(), VXSTR("value %d of %s"), 7, "seven");
  }
}

}  // namespace

// Named, not inlined and exported, so that the call stack can show it.
__attribute__((noinline)) void raiseFromNamedRuntimeTestFrame() {
  VxException::raise(VxInternalInconsistencyException(), VXSTR("from a named frame"));
}

TEST(Exceptions, CaughtByClassThroughOrdinaryFrames) {
  // Declared before the pool and so destroyed after it: the pool has already let go of its objects
  // when the check ends. The other tests that hold both keep this order too.
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  std::string log;
  try {
    raiseThroughFrames(&log, 3);
    // Reached only if the raise returned; FAIL() then leaves the test at once.
    FAIL() << "no exception";
  } catch (VxException* e) {
    // Depths 3, 2, 1 and 0 each hold a guard, so one raise at depth 0 logs four words, and all of
    // them are there before the handler body runs.
    EXPECT_EQ(log, "unwound unwound unwound unwound ");
    EXPECT_TRUE(e->name()->isEqualToString(VxInvalidArgumentException()));
    EXPECT_EQ(text(e->reason()), "value 7 of seven");
    EXPECT_EQ(text(e->description()), "value 7 of seven");
    EXPECT_EQ(e->userInfo(), nullptr);
  }
}

TEST(Exceptions, PassCatchOfStdExceptionAndAreTakenByCatchAll) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  std::string path;
  try {
    try {
      // What is thrown is a pointer, which no handler for a std::exception reference can match.
      // The inner handler is skipped and only the catch-all takes it.
      raiseFromNamedRuntimeTestFrame();
    } catch (const std::exception&) {
      path += "std ";
    }
  } catch (...) {
    path += "any ";
  }
  EXPECT_EQ(path, "any ");
}

TEST(Exceptions, PlainObjectsAreCaughtAsObjectsNotAsExceptions) {
  vxtest::LiveObjectCheck live;
  std::string log;
  // adopt takes over the reference made by create, so the test holds it throughout. The log is
  // declared first because the object writes to it until it is destroyed.
  RefPtr<RetainLogObject> thrown = adopt(RetainLogObject::create(&log, "t"));
  std::string path;
  try {
    try {
      // The handlers are tried from the inside out: the one for VxException* does not match this
      // class, so the object passes through it to the outer one.
      vx::raise(thrown.get());
    } catch (VxException*) {
      path += "exception ";
    }
  } catch (RetainLogObject* o) {
    path += "own class ";
    EXPECT_EQ(o, thrown.get());
  }
  try {
    // The same object is raised a second time and caught through a base-class pointer, by the
    // usual derived-to-base conversion of a thrown pointer.
    vx::raise(thrown.get());
  } catch (VxObject* o) {
    path += "object ";
    EXPECT_EQ(o, thrown.get());
  }
  EXPECT_EQ(path, "own class object ");
  // Throwing moves no reference.
  EXPECT_EQ(log, "");
}

TEST(Exceptions, RethrownExceptionsKeepTheirIdentityAndTheirCallStack) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  // Both pointers are used after the handler that set them has ended, and nothing here retains
  // them. The exception and its stack array must therefore outlive that handler.
  VxException* first = nullptr;
  VxArray* firstStack = nullptr;
  try {
    try {
      raiseFromNamedRuntimeTestFrame();
    } catch (VxException* e) {
      first = e;
      firstStack = e->callStackSymbols();
      // A bare throw passes on the exception in flight, so the outer handler sees the same
      // pointer, this time as a VxObject*.
      throw;
    }
  } catch (VxObject* again) {
    EXPECT_EQ(again, first);
  }
  try {
    vx::raise(first);
  } catch (VxException* e) {
    EXPECT_EQ(e, first);
    // Compares the array objects, not their contents: a second raise must keep the stack of the
    // first one and not record a new one.
    EXPECT_EQ(e->callStackSymbols(), firstStack);
  }
}

TEST(Exceptions, CallStackIsTheRaisingThreadsFrames) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  VxException* unraised = VxException::exceptionWithName(VXSTR("Name"), VXSTR("reason"), nullptr);
  // The stack is recorded by raising, not by creating, so an exception that was only made has
  // none.
  EXPECT_EQ(unraised->callStackSymbols(), nullptr);
  try {
    raiseFromNamedRuntimeTestFrame();
  } catch (VxException* e) {
    VxArray* stack = e->callStackSymbols();
    ASSERT_NE(stack, nullptr);
    ASSERT_GT(stack->count(), 2u);
    std::string frames;
    stack->forEachElement([&](VxObject* frame) {
      // Inside the lambda a failed ASSERT returns from the lambda only. It skips the cast for this
      // element, and the walk goes on with the next.
      ASSERT_TRUE(frame->isKindOfClass(VxString::classObject()));
      frames += text(static_cast<VxString*>(frame)) + "\n";
    });
    // The parentheses are part of the search, so the frame must hold the readable C++ signature; a
    // mangled symbol contains none.
    EXPECT_NE(frames.find("raiseFromNamedRuntimeTestFrame()"), std::string::npos) << frames;
    // The test's name is part of the class name that the TEST macro generates, so it shows up in
    // the frame of the test body.
    EXPECT_NE(frames.find("CallStackIsTheRaisingThreadsFrames"), std::string::npos) << frames;
  }
}

TEST(Exceptions, UserInfoIsKeptUntilTheExceptionGoes) {
  vxtest::LiveObjectCheck live;
  std::string log;
  {
    vx::AutoreleasePoolScope pool;
    VxObject* value = RetainLogObject::create(&log, "v");
    VxString* key = VXSTR("key");
    RefPtr<VxDictionary> info = adopt(VxDictionary::alloc()->initWithObjects(
        &value, &key, 1));
    // Gives up the creator's reference, so the dictionary alone keeps the value alive.
    value->release();
    VxException* e = VxException::exceptionWithName(VXSTR("Name"), VXSTR("reason"), info.get());
    EXPECT_EQ(e->userInfo(), info.get());
    // Drops what the setup logged, so that only what happens at the end of the block is compared.
    log.clear();
  }
  // At the end of the block info goes first, being declared last, but the exception still holds
  // the dictionary. The pool then frees the exception, and with it the dictionary and the value:
  // one release, one dealloc.
  EXPECT_EQ(log, "release(v) dealloc(v) ");
}

TEST(Exceptions, RaisingNullRaisesInvalidArgument) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  try {
    // Null is replaced by a real exception, so a handler can call methods on what it catches
    // without testing for null.
    vx::raise(nullptr);
  } catch (VxException* e) {
    EXPECT_TRUE(e->name()->isEqualToString(VxInvalidArgumentException()));
  }
}

TEST(AssertionHandler, ReasonNamesFunctionFileLineAndTheFormattedDescription) {
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope pool;
  try {
    VxAssertionHandler::currentHandler()->handleFailureInFunction(
        VXSTR("YSMainUTF8"), VXSTR("YSMainInternal.cpp"), 42, VXSTR("argument %d is %@"), 3, VXSTR("not UTF-16"));
    FAIL() << "returned";
  } catch (VxException* e) {
    EXPECT_TRUE(e->name()->isEqualToString(VxInternalInconsistencyException()));
    // The handler adds the parentheses after the function name and puts "file:line: " before the
    // description, whose %d took 3 and whose %@ took the string object.
    EXPECT_EQ(text(e->reason()), "Assertion failure in YSMainUTF8(), YSMainInternal.cpp:42: argument 3 is not UTF-16");
    EXPECT_NE(e->callStackSymbols(), nullptr);
  }
}

TEST(AssertionHandler, OneHandlerPerThread) {
  VxAssertionHandler* mine = VxAssertionHandler::currentHandler();
  EXPECT_EQ(VxAssertionHandler::currentHandler(), mine);
  VxAssertionHandler* theirs = nullptr;
  // The pointer is only compared after the join, not dereferenced, since the thread it belonged to
  // has ended by then.
  std::thread([&] { theirs = VxAssertionHandler::currentHandler(); }).join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
}

// The failing pool: its VxException is owned by the catcher, which releases
// it once; nothing goes into any pool that is open around it.
TEST(PoolFaults, InitRaisesAnExceptionTheCatcherReleasesOnce) {
  vx::faults::Scope faults;
  vxtest::LiveObjectCheck live;
  vx::AutoreleasePoolScope outer;
  // Resets the pass counts after the outer pool is open, so the count checked at the end covers
  // only what follows.
  vx::faults::disarmAll();
  vx::faults::arm(vx::faults::Point::PoolInitRaises);
  VxException* caught = nullptr;
  try {
    VxAutoreleasePool::alloc()->init();
  } catch (VxException* e) {
    caught = e;
  }
  ASSERT_NE(caught, nullptr);
  // Were the exception autoreleased, the outer pool would hold one object here.
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
  EXPECT_TRUE(caught->name()->isEqualToString(VxInternalInconsistencyException()));
  EXPECT_EQ(caught->retainCount(), 1u);
  // Gives back the single reference counted above; without this the exception would leak.
  caught->release();
  // Armed for one pass: the next pool opens; a scope's pool never fails.
  VxAutoreleasePool* next = VxAutoreleasePool::alloc()->init();
  ASSERT_NE(next, nullptr);
  next->drain();
  { vx::AutoreleasePoolScope scope; }
  // The init that raised and the one for next make two passes; opening a scope is not counted.
  EXPECT_EQ(vx::faults::passes(vx::faults::Point::PoolInitRaises), 2u);
}

TEST(PoolFaults, InitRaisesAPlainObjectNoCatcherNeedsToRelease) {
  vx::faults::Scope faults;
  vxtest::LiveObjectCheck live;
  vx::faults::arm(vx::faults::Point::PoolInitRaisesObject);
  std::string path;
  try {
    try {
      VxAutoreleasePool::alloc()->init();
    } catch (VxException*) {
      path += "exception ";
    }
  } catch (VxObject* o) {
    path += "object ";
    // The exact class is compared, so an instance of a subclass would not do.
    EXPECT_EQ(o->vxClass(), VxObject::classObject());
  }
  EXPECT_EQ(path, "object ");
}

TEST(PoolFaults, InitYieldsNullAndLeavesThePoolsAsTheyWere) {
  vx::faults::Scope faults;
  vxtest::LiveObjectCheck live;
  std::string log;
  // Opened by hand before the fault is armed, so this init succeeds, and it has to be drained by
  // hand as well.
  VxAutoreleasePool* outer = VxAutoreleasePool::alloc()->init();
  vx::faults::arm(vx::faults::Point::PoolInitYieldsNull);
  EXPECT_EQ(VxAutoreleasePool::alloc()->init(), nullptr);
  { vx::AutoreleasePoolScope fine; }
  // The failed init left no pool behind and the scope above has closed, so outer is the current
  // pool again and takes the object. Draining it gives the one release expected below.
  RetainLogObject::create(&log, "a")->autorelease();
  outer->drain();
  EXPECT_EQ(log, "release(a) dealloc(a) ");
}

TEST(Faults, ArmedPassesFailWithTheirCodeThenPassAgain) {
  using vx::faults::Point;
  vx::faults::Scope faults;
  struct Row {
    // How many passes are to fail: -1 fails every pass until disarmed, 0 fails none.
    int times;
    int expectedFailures;
  };
  for (const Row& row : {Row{1, 1}, Row{3, 3}, Row{-1, 10}, Row{0, 0}}) {
    // Clears the pass count too. Without it the count would run on from row to row, as arming
    // alone does not reset it.
    vx::faults::disarmAll();
    vx::faults::arm(Point::GetCommandLineW, 87, row.times);
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
      uint32_t code = 0;
      if (vx::faults::shouldFail(Point::GetCommandLineW, &code)) {
        ++failures;
        EXPECT_EQ(code, 87u);
      }
    }
    EXPECT_EQ(failures, row.expectedFailures) << "times " << row.times;
    // Passes that succeed count as well, so even the row with 0 failures ends at ten.
    EXPECT_EQ(vx::faults::passes(Point::GetCommandLineW), 10u);
    EXPECT_FALSE(vx::faults::shouldFail(Point::LoadLibraryA));
  }
  vx::faults::disarm(Point::GetCommandLineW);
  // Disarming one point also sets its own count back to 0.
  EXPECT_EQ(vx::faults::passes(Point::GetCommandLineW), 0u);
  EXPECT_FALSE(vx::faults::shouldFail(Point::GetCommandLineW));
}

TEST(Faults, ConcurrentPassesTakeEachArmedFailureOnce) {
  using vx::faults::Point;
  vx::faults::Scope faults;
  // The 1000 failures are shared by four threads making 5000 passes each, so they run out long
  // before the 20000 passes do.
  vx::faults::arm(Point::CommandLineToArgvW, 0, 1000);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        if (vx::faults::shouldFail(Point::CommandLineToArgvW)) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // If taking a failure were not atomic, two threads could take the same one and the total would
  // exceed 1000.
  EXPECT_EQ(failures.load(), 1000);
  EXPECT_EQ(vx::faults::passes(Point::CommandLineToArgvW), 20000u);
}

TEST(Faults, AnArmedPointFailsItsPassesWithItsCodeThenStops) {
  using vx::faults::Point;
  vx::faults::Scope faults;
  uint32_t code = 0;
  EXPECT_FALSE(vx::faults::shouldFail(Point::LoadLibraryA, &code)) << "unarmed";
  // Code 126 for two passes; the unarmed pass made above stays in the count.
  vx::faults::arm(Point::LoadLibraryA, 126, 2);
  EXPECT_TRUE(vx::faults::shouldFail(Point::LoadLibraryA, &code));
  EXPECT_EQ(code, 126u);
  // The pointer for the code may be left out; the pass takes a failure all the same.
  EXPECT_TRUE(vx::faults::shouldFail(Point::LoadLibraryA));
  EXPECT_FALSE(vx::faults::shouldFail(Point::LoadLibraryA)) << "both failures taken";
  EXPECT_FALSE(vx::faults::shouldFail(Point::GetProcessHeap)) << "other points stay unarmed";
  vx::faults::arm(Point::GetProcessHeap, 8, -1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(vx::faults::shouldFail(Point::GetProcessHeap));
  vx::faults::disarm(Point::GetProcessHeap);
  EXPECT_FALSE(vx::faults::shouldFail(Point::GetProcessHeap));
  // One pass before arming, two that failed and one after they ran out make four.
  EXPECT_EQ(vx::faults::passes(Point::LoadLibraryA), 4u);
}

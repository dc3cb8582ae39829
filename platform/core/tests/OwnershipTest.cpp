// Reference counts, handles and temporary-object pools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "vexbase/Ref.h"
#include "vexbase/VxAutoreleasePool.h"
#include "vexbase/VxException.h"
#include "vexbase/VxString.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/RetainLog.h"

namespace {

// Holds another object and, on dealloc, hands it to the pool instead of
// releasing it: the pool then receives objects while it drains.
class DeferringHolder : public VxObject {
  VX_OBJECT(DeferringHolder, VxObject)

 public:
  // The caller owns the returned holder through the reference alloc() gave it, and the holder adds
  // its own to held. held must not be null, as it is retained unchecked.
  static DeferringHolder* create(VxObject* held) {
    DeferringHolder* holder = alloc();
    holder->held_ = held->retain();
    return holder;
  }
  void dealloc() override {
    // Comes before super::dealloc(), while the member can still be read. The holder's reference
    // passes to the innermost pool, so no release is due here.
    held_->autorelease();
    super::dealloc();
  }

 protected:
  DeferringHolder() = default;

 private:
  VxObject* held_ = nullptr;
};
VX_DEFINE_CLASS(DeferringHolder)

}  // namespace

TEST(Ownership, CountStartsAtOneAndTheLastReleaseDeallocsOnce) {
  // Declared first, so it is destroyed last, after the test's other locals have let go of their
  // objects.
  vxtest::LiveObjectCheck live;
  std::string log;
  RetainLogObject* a = RetainLogObject::create(&log, "a");
  EXPECT_EQ(a->retainCount(), 1u);
  a->retain();
  EXPECT_EQ(a->retainCount(), 2u);
  a->release();
  a->release();
  // create() logs no retain: its reference is the starting count of 1. The count goes 1, 2, 1, 0,
  // and the dealloc follows the release that reaches zero.
  EXPECT_EQ(log, "retain(a) release(a) release(a) dealloc(a) ");
}

TEST(Ownership, LiveObjectCountFollowsAllocAndDealloc) {
  // The checks are relative to this value, so objects already alive from elsewhere do not matter.
  int64_t before = vx::liveObjectCount();
  VxObject* object = VxObject::alloc()->init();
  EXPECT_EQ(vx::liveObjectCount(), before + 1);
  object->release();
  EXPECT_EQ(vx::liveObjectCount(), before);
}

TEST(Ownership, HandlesRetainCopiesAdoptOwnedAndMoveWithoutCounting) {
  vxtest::LiveObjectCheck live;
  std::string log;
  {
    // adopt() takes over the reference from create() without a retain. The copy brings the count
    // to 2, the move leaves it there and the Ref makes it 3, so the log has two retains against
    // three releases.
    RefPtr<RetainLogObject> owner = adopt(RetainLogObject::create(&log, "a"));
    RefPtr<RetainLogObject> copy = owner;
    RefPtr<VxObject> moved = std::move(copy);
    // The handle moved from is empty, so its destructor adds no fourth release.
    EXPECT_FALSE(copy);
    Ref<RetainLogObject> never(*owner);
    EXPECT_EQ(never.get(), owner.get());
  }
  EXPECT_EQ(log, "retain(a) retain(a) release(a) release(a) release(a) dealloc(a) ");
}

TEST(Ownership, HandleAssignmentReleasesTheOldObjectAfterRetainingTheNew) {
  vxtest::LiveObjectCheck live;
  std::string log;
  RefPtr<RetainLogObject> slot = adopt(RetainLogObject::create(&log, "a"));
  RetainLogObject* b = RetainLogObject::create(&log, "b");
  // b goes to 2 before a is let go; the release below then leaves slot as the only owner of b.
  slot = b;
  b->release();
  // The count of b is 1 here. Retaining first takes it 1, 2, 1; releasing first would reach zero
  // and destroy the object still being assigned.
  RefPtr<RetainLogObject>& same = slot; slot = same;  // self-assignment keeps the object
  slot = nullptr;
  EXPECT_EQ(log,
            "retain(b) release(a) dealloc(a) release(b) "
            "retain(b) release(b) release(b) dealloc(b) ");
}

TEST(Ownership, DrainReleasesInTheOrderAddedOncePerAutorelease) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* pool = VxAutoreleasePool::alloc()->init();
  ASSERT_NE(pool, nullptr);
  RetainLogObject* a = RetainLogObject::create(&log, "a");
  RetainLogObject* b = RetainLogObject::create(&log, "b");
  RetainLogObject* c = RetainLogObject::create(&log, "c");
  // Gives a two references to match its two autoreleases below; without it the second release
  // would hit a destroyed object.
  a->retain();
  EXPECT_EQ(a->autorelease(), a);
  b->autorelease();
  a->autorelease();
  c->autorelease();
  // Entries are counted, not distinct objects: a, b, a, c make 4.
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 4u);
  log.clear();
  pool->drain();
  // The first release of a takes it from 2 to 1, and only its second entry, after b has gone,
  // deallocs it.
  EXPECT_EQ(log, "release(a) release(b) dealloc(b) release(a) dealloc(a) release(c) dealloc(c) ");
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
}

TEST(Ownership, InnerPoolDrainsOnItsOwnAndOuterDrainClosesInnerPools) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* outer = VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "a")->autorelease();
  VxAutoreleasePool* inner = VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "b")->autorelease();
  inner->drain();
  EXPECT_EQ(log, "release(b) dealloc(b) ");

  // Two pools left open inside the outer one: the outer drain empties them
  // first (they hold the newer objects), then its own.
  VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "c")->autorelease();
  VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "d")->autorelease();
  // The count spans the thread's nested pools: a in the outer one, c and d in one inner pool each.
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 3u);
  log.clear();
  outer->drain();
  EXPECT_EQ(log, "release(d) dealloc(d) release(c) dealloc(c) release(a) dealloc(a) ");
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);

  // No pool is left open: a new one is the only one.
  vx::AutoreleasePoolScope scope;
  RetainLogObject::create(&log, "e")->autorelease();
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 1u);
}

TEST(Ownership, ObjectsAutoreleasedWhileDrainingAreReleasedByTheSameDrain) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* pool = VxAutoreleasePool::alloc()->init();
  RetainLogObject* held = RetainLogObject::create(&log, "held");
  DeferringHolder::create(held)->autorelease();
  // Leaves the holder's reference as the only one, so held can go only by way of the holder's
  // dealloc.
  held->release();
  log.clear();
  // Releasing the holder adds held to the pool being drained. A drain that stopped at the entries
  // present when it began would leave held pending.
  pool->drain();
  EXPECT_EQ(log, "release(held) dealloc(held) ");
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
}

TEST(Ownership, PoolScopeDrainsWhenLeftByAnException) {
  vxtest::LiveObjectCheck live;
  std::string log;
  EXPECT_THROW(
      {
        vx::AutoreleasePoolScope scope;
        RetainLogObject::create(&log, "a")->autorelease();
        throw std::runtime_error("leaving");
      },
      std::runtime_error);
  EXPECT_EQ(log, "release(a) dealloc(a) ");
}

TEST(Ownership, PoolReleasedWithoutDrainStillDrains) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* pool = VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "a")->autorelease();
  pool->release();
  EXPECT_EQ(log, "release(a) dealloc(a) ");
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
}

TEST(Ownership, PoolsBelongToTheirThread) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* pool = VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "a")->autorelease();
  std::string otherThread;
  std::thread([&] {
    vx::AutoreleasePoolScope own;
    // The entry for a on the main thread is not seen here: the count is per thread.
    EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
    try {
      pool->drain();
      otherThread = "drained";
    } catch (VxException* e) {
      otherThread = e->name()->UTF8String();
    }
  }).join();
  EXPECT_EQ(otherThread, "VxInternalInconsistencyException");
  // The refused drain released nothing, and the pool can still be drained by its own thread.
  EXPECT_EQ(log, "");
  pool->drain();
  EXPECT_EQ(log, "release(a) dealloc(a) ");
}

TEST(Ownership, AutoreleaseWithNoPoolLogsOneLineAndLeavesTheObjectAlive) {
  vxtest::LiveObjectCheck live;
  ASSERT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
  std::string log;
  RetainLogObject* a = RetainLogObject::create(&log, "a");
  std::string written;
  {
    vxtest::CaptureFd capture(STDERR_FILENO);
    a->autorelease();
    written = capture.finish();
  }
  EXPECT_EQ(log, "");
  char expected[128];
  snprintf(expected, sizeof expected, "autorelease of <RetainLogObject: %p> with no pool in place; the object is left alive\n",
           static_cast<void*>(a));
  // Searched for, not compared whole, because a log line may carry a prefix; the count of line
  // breaks then shows that just one line was written.
  EXPECT_NE(written.find(expected), std::string::npos) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
  // With no pool to take it, the reference from create() is still the test's to release.
  a->release();
  EXPECT_EQ(log, "release(a) dealloc(a) ");
}

TEST(Ownership, ConstantsSurviveAnyNumberOfReleasesAndAreNotCounted) {
  int64_t before = vx::liveObjectCount();
  VxString* constant = VXSTR("forever");
  EXPECT_EQ(vx::liveObjectCount(), before);
  // The calls are unbalanced on purpose: 1000 releases against 10 retains would destroy a counted
  // object.
  for (int i = 0; i < 1000; ++i) constant->release();
  for (int i = 0; i < 10; ++i) constant->retain();
  EXPECT_STREQ(constant->UTF8String(), "forever");
  {
    // A constant needs no pool: no report, and nothing waits in a pool.
    vxtest::CaptureFd capture(STDERR_FILENO);
    // Must run before the scope below opens, so that the case without a pool is the one tested.
    constant->autorelease();
    EXPECT_EQ(capture.finish(), "");
  }
  vx::AutoreleasePoolScope scope;
  constant->autorelease();
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
}

namespace {
// Takes a handle to itself while it goes, as cleanup code sometimes does.
class SelfHandlingObject : public VxObject {
  VX_OBJECT(SelfHandlingObject, VxObject)

 public:
  // Static, so that it can be read after the object is gone; the test resets it first.
  static inline int deallocs = 0;
  void dealloc() override {
    ++deallocs;
    {
      // The braces end the handle before super::dealloc(), so its release still finds the object
      // there. With the explicit pair, the count rises and falls twice during dealloc.
      RefPtr<VxObject> self(this);
      self->retain();
      self->release();
    }
    super::dealloc();
  }

 protected:
  SelfHandlingObject() = default;
};
VX_DEFINE_CLASS(SelfHandlingObject)
}  // namespace

// Regression: a retain and release inside dealloc must not run dealloc again.
TEST(Ownership, DeallocThatRetainsAndReleasesItsObjectRunsOnce) {
  vxtest::LiveObjectCheck live;
  SelfHandlingObject::deallocs = 0;
  SelfHandlingObject::alloc()->release();
  EXPECT_EQ(SelfHandlingObject::deallocs, 1);
}

namespace {
// Opens a pool in its dealloc and leaves it open, or raises from dealloc:
// the two ways a faulty dealloc can get in the way of a drain.
class UnrulyObject : public VxObject {
  VX_OBJECT(UnrulyObject, VxObject)

 public:
  enum class Fault { LeavesPoolOpen, Raises };
  static UnrulyObject* create(std::string* log, Fault fault) {
    UnrulyObject* object = alloc();
    object->log_ = log;
    object->fault_ = fault;
    return object;
  }
  void dealloc() override {
    // Both members are copied out because the object is gone after super::dealloc(). The fault
    // comes last, so even the raising case has finished its own teardown.
    std::string* log = log_;
    Fault fault = fault_;
    super::dealloc();
    if (fault == Fault::LeavesPoolOpen) {
      // The pointer is dropped, so only the drain of an enclosing pool can close this one. The
      // object logged as "inside" lands in it, as it is now the innermost.
      VxAutoreleasePool::alloc()->init();
      RetainLogObject::create(log, "inside")->autorelease();
    } else {
      throw std::runtime_error("dealloc failed");
    }
  }

 protected:
  UnrulyObject() = default;

 private:
  std::string* log_ = nullptr;
  Fault fault_ = Fault::Raises;
};
VX_DEFINE_CLASS(UnrulyObject)
}  // namespace

TEST(Ownership, DrainClosesAPoolThatADeallocLeftOpen) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* pool = VxAutoreleasePool::alloc()->init();
  UnrulyObject::create(&log, UnrulyObject::Fault::LeavesPoolOpen)->autorelease();
  RetainLogObject::create(&log, "after")->autorelease();
  pool->drain();
  // The stray pool is emptied before the drain moves on to its next entry, so "inside" goes before
  // "after".
  EXPECT_EQ(log, "release(inside) dealloc(inside) release(after) dealloc(after) ");
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
}

TEST(Ownership, ADrainCutShortByAnExceptionNeverReleasesTwice) {
  vxtest::LiveObjectCheck live;
  std::string log;
  VxAutoreleasePool* outer = VxAutoreleasePool::alloc()->init();
  VxAutoreleasePool* inner = VxAutoreleasePool::alloc()->init();
  RetainLogObject::create(&log, "a")->autorelease();
  UnrulyObject::create(&log, UnrulyObject::Fault::Raises)->autorelease();
  RetainLogObject::create(&log, "b")->autorelease();
  // The inner pool holds a, the raising object and b. The exception leaves drain() at the second
  // entry, with b still waiting.
  EXPECT_THROW(inner->drain(), std::runtime_error);
  EXPECT_EQ(log, "release(a) dealloc(a) ");
  // The inner pool is still open; the outer drain finishes it.
  outer->drain();
  // Only b is added: a and the raising object are not released again. An entry must therefore
  // leave the pool's pending ones before its release runs, since that release may throw.
  EXPECT_EQ(log, "release(a) dealloc(a) release(b) dealloc(b) ");
  EXPECT_EQ(VxAutoreleasePool::pendingObjectCount(), 0u);
}

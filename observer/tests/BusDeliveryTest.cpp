// The listener on a real private bus and the real clock: what the bus
// daemon routes by the registration's match reaches the handler, and nothing
// does once the listener is gone.
#include <gmock/gmock.h>

#include <functional>

#include "ObserverTestSupport.h"
#include "TQNoteListener.h"

using namespace observertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Counts the plan notifications that reach it; a second observer of the same
// name, so that a test knows when a post has been delivered on this thread.
class Sentinel : public VxObject {
  VX_OBJECT(Sentinel, VxObject)

 public:
  int seen = 0;

 protected:
  Sentinel() = default;
};
VX_DEFINE_CLASS(Sentinel)

[[maybe_unused]] const bool sentinelMethod = [] {
  Sentinel::classObject()->addMethod(vx::selector("sentinelSaw:"),
                                     [](VxObject* self, VxObject*) { ++static_cast<Sentinel*>(self)->seen; });
  return true;
}();

class ObserverBusDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadLibraryA("Corvane"), nullptr);
    observer::planInProgress = false;
    sentinel = adopt(static_cast<Sentinel*>(Sentinel::alloc()->init()));
    center()->addObserver(sentinel.get(), vx::selector("sentinelSaw:"), observer::planChangedNotificationName(),
                          nullptr);
  }
  void TearDown() override {
    center()->removeObserver(sentinel.get(), nullptr, nullptr);
    vx::send(std::exchange(observer::idleDeadline, nullptr), &VxObject::release);
    observer::planInProgress = false;
  }

  static VxDistributedNotificationCenter* center() { return VxDistributedNotificationCenter::defaultCenter(); }

  // Runs the loop in short slices until the sentinel has seen `count`
  // notifications in all; false after 20 s without.
  bool runUntilSeen(int count) {
    RefPtr<VxDate> giveUp = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(20.0));
    while (sentinel->seen < count) {
      if (giveUp->timeIntervalSinceNow() < 0) return false;
      RefPtr<VxDate> slice = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(0.05));
      VxRunLoop::currentRunLoop()->runUntilDate(slice.get());
    }
    return true;
  }

  vx::AutoreleasePoolScope pool;
  RefPtr<Sentinel> sentinel;
};

TEST_F(ObserverBusDeliveryTest, APostedPlanStartReachesTheHandler) {
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  vxtest::CaptureFd err(2);
  ASSERT_TRUE(center()->postNotificationName(observer::planChangedNotificationName(), observer::planPullingObject(),
                                             planUserInfo(strings({"A", "B"}), strings({"X"}))));
  ASSERT_TRUE(runUntilSeen(1));
  EXPECT_THAT(consoleMessages(err.text()),
              ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A", "     B",
                          "(null)", "Following Entities are being synced:", "    X"));
  EXPECT_TRUE(observer::planInProgress);
}

TEST_F(ObserverBusDeliveryTest, NothingReachesADestroyedListener) {
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  listener = nullptr;
  vxtest::CaptureFd err(2);
  ASSERT_TRUE(center()->postNotificationName(observer::planChangedNotificationName(), observer::planPullingObject(),
                                             planUserInfo(strings({"A"}), strings({"X"}))));
  ASSERT_TRUE(center()->postNotificationName(observer::planChangedNotificationName(), observer::planEndedObject(),
                                             nullptr));
  ASSERT_TRUE(runUntilSeen(2));
  EXPECT_THAT(consoleMessages(err.text()), IsEmpty());
  EXPECT_FALSE(observer::planInProgress);
  EXPECT_EQ(observer::idleDeadline, nullptr);
}

TEST_F(ObserverBusDeliveryTest, OtherNotificationNamesNeverReachTheHandler) {
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  vxtest::CaptureFd err(2);
  ASSERT_TRUE(center()->postNotificationName(str("SomethingElse"), observer::planPullingObject(),
                                             planUserInfo(strings({"A"}), strings({"X"}))));
  // Sent after, delivered after: once the sentinel has it, the other one
  // would have been handled already.
  ASSERT_TRUE(center()->postNotificationName(observer::planChangedNotificationName(), str("CorvPlanPushing"),
                                             nullptr));
  ASSERT_TRUE(runUntilSeen(1));
  EXPECT_THAT(consoleMessages(err.text()), IsEmpty());
  EXPECT_TRUE(observer::planInProgress);
}

}  // namespace

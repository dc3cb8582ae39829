// Without the engine's library loaded (this program never loads it) every
// engine string reads as null: the listener registers for nothing, recognises
// no start or end, and the loop still runs to its first deadline.
#include <gmock/gmock.h>

#include "ObserverMain.h"
#include "ObserverTestSupport.h"
#include "TQNoteListener.h"

using namespace observertest;

namespace {

TEST(ObserverWithoutEngine, EngineStringsReadAsNull) {
  EXPECT_EQ(GetModuleHandleA("Corvane"), nullptr);
  EXPECT_EQ(observer::planChangedNotificationName(), nullptr);
  EXPECT_EQ(observer::planPullingObject(), nullptr);
  EXPECT_EQ(observer::planEndedObject(), nullptr);
}

TEST(ObserverWithoutEngine, TheHandlerRecognisesNothingAndWritesNothing) {
  vx::AutoreleasePoolScope pool;
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  ASSERT_TRUE(listener);
  vxtest::CaptureFd err(2);
  for (const char* object : {"CorvPlanPulling", "CorvPlanEnded"}) {
    observer::planInProgress = false;
    listener->corvPlanChangedNotification(VxNotification::notificationWithName(
        str("CorvPlanChangedNotification"), str(object), planUserInfo(strings({"A"}), strings({"X"}))));
    EXPECT_TRUE(observer::planInProgress) << object;
  }
  EXPECT_EQ(observer::idleDeadline, nullptr);
  EXPECT_EQ(err.text(), "");
  observer::planInProgress = false;
}

TEST(ObserverWithoutEngine, TheLoopStillStopsAtItsFirstDeadline) {
  vx::AutoreleasePoolScope pool;
  vx::DrivenClock clock;
  vxtest::CaptureFd out(1);
  char* argv[] = {nullptr};
  EXPECT_EQ(observerMain(0, argv), 0);
  EXPECT_DOUBLE_EQ(clock.now(), 1012.0);
  EXPECT_EQ(out.text(), "...");
  observer::idleDeadline.clear();
}

}  // namespace

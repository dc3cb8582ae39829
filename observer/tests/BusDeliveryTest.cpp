// The listener on a real private bus and the real clock: what the bus
// daemon routes by the registration's match reaches the handler, and nothing
// does once the listener is gone.
#include <gmock/gmock.h>

#include <functional>
#include <string>

#include "ObserverTestSupport.h"
#include "TQNoteListener.h"
#include "vxtest/BusPeer.h"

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
    observer::idleDeadline.clear();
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

// A plan start and a plan end from another client, each carrying beside the
// plan's lists one more value of any D-Bus type (the engine may put anything
// into the user info): the start is reported whole and the end clears the
// plan and moves the idle deadline, so the tool stops on time.
TEST_F(ObserverBusDeliveryTest, APlanCarryingAValueOfAnyTypeIsReportedAndItsEndLetsTheToolStop) {
  RefPtr<TQNoteListener> listener = adopt(TQNoteListener::alloc()->init());
  const char* name = "CorvPlanChangedNotification";
  const vxtest::StringLists lists = {{"CorvPlanClientIdentifiers", {"A", "B"}}, {"CorvPlanEntityNames", {"X"}}};
  const int fd = 2;  // standard error: the message carries a copy
  struct Row {
    const char* what;
    // Posts the plan notification with `object` and the row's value.
    std::function<bool(const char* object)> post;
  };
  auto with = [&](const char* signature, auto... values) {
    return [=, &lists](const char* object) {
      return vxtest::postWithValue(name, object, lists, "counts", signature, values...);
    };
  };
  const Row rows[] = {
      {"byte keys", with("a{ys}", 1, 7, "seven")},
      {"boolean keys", with("a{bs}", 2, 1, "yes", 0, "no")},
      {"int16 keys", with("a{ns}", 1, -2, "minus two")},
      {"uint16 keys", with("a{qs}", 1, 65535, "max")},
      {"int32 keys", with("a{is}", 1, 1, "one")},
      {"uint32 keys", with("a{us}", 1, 5u, "five")},
      {"int64 keys", with("a{xs}", 1, INT64_C(2), "two")},
      {"uint64 keys", with("a{ts}", 1, UINT64_MAX, "max")},
      {"double keys", with("a{ds}", 1, 2.5, "half")},
      {"object path keys", with("a{os}", 1, "/a/b", "path")},
      {"signature keys", with("a{gs}", 1, "a{sv}", "signature")},
      {"descriptor keys", with("a{hs}", 1, fd, "descriptor")},
      {"integer keys inside a list", with("av", 1, "a{is}", 1, 1, "one")},
      {"a struct", with("(sid)", "pair", 7, 2.5)},
      {"a descriptor", with("h", fd)},
      {"a variant nested to the deepest level the bus carries",
       [&](const char* object) {
         return vxtest::postWithNestedValue(name, object, lists, "counts", vxtest::deepestLevelCarried());
       }},
  };
  int seen = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vxtest::CaptureFd err(2);
    ASSERT_TRUE(row.post("CorvPlanPulling"));
    ASSERT_TRUE(runUntilSeen(++seen));
    EXPECT_THAT(consoleMessages(err.text()),
                ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A",
                            "     B", "(null)", "Following Entities are being synced:", "    X"));
    EXPECT_TRUE(observer::planInProgress);

    observer::idleDeadline.clear();
    ASSERT_TRUE(row.post("CorvPlanEnded"));
    ASSERT_TRUE(runUntilSeen(++seen));
    EXPECT_EQ(consoleMessages(err.text()).back(), "Sync Plan Ended");
    EXPECT_FALSE(observer::planInProgress);
    ASSERT_NE(observer::idleDeadline, nullptr);
    EXPECT_GT(observer::idleDeadline->timeIntervalSinceNow(), 9.0);
    EXPECT_LE(observer::idleDeadline->timeIntervalSinceNow(), 10.0);
  }
}

}  // namespace

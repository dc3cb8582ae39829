// The plan note listener, with notifications delivered by the centre inside
// the run loop on a driven clock.
#include "TQNoteListener.h"

#include <gmock/gmock.h>

#include "ObserverTestSupport.h"
#include "vxtest/LiveObjects.h"

using namespace observertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

const char* const kMissedEnd =
    "a plan was in progress while the session bus was away; its end may have been missed, so the tool keeps "
    "running until a later plan end";

// What the centre delivers once the session bus is back after an outage.
VxNotification* busBack() {
  return VxNotification::notificationWithName(VxSessionBusConnectedAgainNotification(), nullptr, nullptr);
}

class ObserverListenerTest : public ObserverTest {
 protected:
  void SetUp() override {
    ObserverTest::SetUp();
    listener = adopt(TQNoteListener::alloc()->init());
    ASSERT_TRUE(listener);
    // What the centre said on subscribing (that it listens) is the
    // listener's before the test begins.
    vxtest::deliverQueued();
  }
  void TearDown() override {
    listener = nullptr;
    ObserverTest::TearDown();
  }

  std::vector<std::string> deliverAndLog(VxNotification* notification) {
    vxtest::CaptureFd err(2);
    deliver(notification);
    return consoleMessages(err.text());
  }

  RefPtr<TQNoteListener> listener;
};

TEST_F(ObserverListenerTest, PlanStartWritesClientsThenNullLineThenEntities) {
  auto lines = deliverAndLog(planStart(planUserInfo(strings({"A", "B"}), strings({"X"}))));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:",
                                 "     A", "     B", "(null)", "Following Entities are being synced:", "    X"));
  EXPECT_TRUE(observer::planInProgress);
}

// Each row: a plan start whose lists come out empty writes the four fixed lines.
struct EmptyListCase {
  const char* name;
  VxDictionary* (*userInfo)();
};

void PrintTo(const EmptyListCase& c, std::ostream* os) { *os << c.name; }

class ObserverEmptyListTest : public ObserverListenerTest, public ::testing::WithParamInterface<EmptyListCase> {};

TEST_P(ObserverEmptyListTest, WritesOnlyTheFixedLines) {
  auto lines = deliverAndLog(planStart(GetParam().userInfo()));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "(null)",
                                 "Following Entities are being synced:"));
  EXPECT_TRUE(observer::planInProgress);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ObserverEmptyListTest,
    ::testing::Values(
        EmptyListCase{"EmptyCollections", [] { return planUserInfo(strings({}), strings({})); }},
        EmptyListCase{"NoUserInfo", []() -> VxDictionary* { return nullptr; }},
        EmptyListCase{"KeysMissing", [] { return dictionary({{"Other", strings({"A"})}}); }},
        // Not collections: the platform walks any other object as empty.
        EmptyListCase{"StringValues", [] { return planUserInfo(str("A"), str("X")); }},
        EmptyListCase{"NumberValues",
                      [] {
                        auto* n = vx::autoreleased(VxNumber::alloc()->initWithInt64(7));
                        return planUserInfo(n, n);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObserverListenerTest, OnlyTheEntityKeyMissingStillListsTheClients) {
  auto lines = deliverAndLog(planStart(dictionary({{"CorvPlanClientIdentifiers", strings({"A"})}})));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A",
                                 "(null)", "Following Entities are being synced:"));
}

TEST_F(ObserverListenerTest, ElementsAreWrittenByTheirDescription) {
  auto* number = vx::autoreleased(VxNumber::alloc()->initWithInt64(-3));
  VxObject* clients[] = {number, strings({"p", "q"})};
  auto* clientList = vx::autoreleased(VxArray::alloc()->initWithObjects(clients, 2));
  auto lines = deliverAndLog(planStart(planUserInfo(clientList, strings({"a b", "\t"}))));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     -3",
                                 "     (p, q)", "(null)", "Following Entities are being synced:", "    a b",
                                 "    \\t"));
}

// Each row: a notification that is neither start nor end writes nothing and
// marks a plan as in progress.
class ObserverOtherStateTest : public ObserverListenerTest, public ::testing::WithParamInterface<PlanObjectText> {};

TEST_P(ObserverOtherStateTest, WritesNothingAndSetsTheFlag) {
  auto lines = deliverAndLog(planNotification(GetParam().object(), planUserInfo(strings({"A"}), strings({"X"}))));
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_TRUE(observer::planInProgress);
  EXPECT_EQ(observer::idleDeadline, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, ObserverOtherStateTest,
                         ::testing::Values(PlanObjectText{"CorvPlanPreparing"}, PlanObjectText{"CorvPlanPushing"},
                                           PlanObjectText{""}, PlanObjectText{"corvplanended"},
                                           PlanObjectText{"CorvPlanEnded "}, PlanObjectText{"CorvPlanPullingX"},
                                           PlanObjectText{nullptr}),
                         [](const auto& info) { return caseName(info.param); });

TEST_F(ObserverListenerTest, PlanEndWritesOneLineMovesTheDeadlineAndClearsTheFlag) {
  observer::planInProgress = true;
  double arrival = clock.now() + 3.0;
  vxtest::CaptureFd err(2);
  arriveAt(arrival, planEnd());
  runFor(5.0);
  EXPECT_THAT(consoleMessages(err.text()), ElementsAre("Sync Plan Ended"));
  ASSERT_NE(observer::idleDeadline, nullptr);
  EXPECT_DOUBLE_EQ(observer::idleDeadline->clockTime(), arrival + 10.0);
  EXPECT_FALSE(observer::planInProgress);
}

TEST_F(ObserverListenerTest, PlanEndWithoutStartStillMovesTheDeadline) {
  EXPECT_THAT(deliverAndLog(planEnd()), ElementsAre("Sync Plan Ended"));
  ASSERT_NE(observer::idleDeadline, nullptr);
  EXPECT_GT(observer::idleDeadline->timeIntervalSinceNow(), 0.0);
  EXPECT_FALSE(observer::planInProgress);
}

TEST_F(ObserverListenerTest, StartThenEndLeavesNoPlanInProgress) {
  deliver(planStart(planUserInfo(strings({"A"}), strings({"X"}))));
  EXPECT_TRUE(observer::planInProgress);
  deliver(planEnd());
  EXPECT_FALSE(observer::planInProgress);
  deliver(planNotification(str("CorvPlanPushing")));
  EXPECT_TRUE(observer::planInProgress);
}

TEST_F(ObserverListenerTest, TwoEndsLeaveOneDeadlineFromTheSecondAndReleaseTheFirstOnce) {
  vxtest::LiveObjectCheck live;
  {
    vx::AutoreleasePoolScope inner;
    arriveAt(clock.now() + 1.0, planEnd());
    arriveAt(clock.now() + 2.5, planEnd());
    runFor(4.0);
  }
  // The only date left alive is the deadline from the second end.
  ASSERT_NE(observer::idleDeadline, nullptr);
  EXPECT_DOUBLE_EQ(observer::idleDeadline->clockTime(), 1000.0 + 12.5);
  EXPECT_EQ(observer::idleDeadline->retainCount(), 1u);
  vx::send(std::exchange(observer::idleDeadline, nullptr), &VxObject::release);
}

TEST_F(ObserverListenerTest, EndIsRecognisedByTextNotIdentity) {
  VxString* sameText = str("CorvPlanEnded");
  ASSERT_NE(sameText, observer::planEndedObject());
  observer::planInProgress = true;
  EXPECT_THAT(deliverAndLog(planNotification(sameText)), ElementsAre("Sync Plan Ended"));
  EXPECT_FALSE(observer::planInProgress);
}

TEST_F(ObserverListenerTest, StartIsRecognisedByTextNotIdentity) {
  auto lines = deliverAndLog(planNotification(str("CorvPlanPulling"), planUserInfo(strings({"A"}), strings({}))));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A",
                                 "(null)", "Following Entities are being synced:"));
}

TEST_F(ObserverListenerTest, NothingReachesTheHandlerAfterTheListenerIsGone) {
  listener = nullptr;
  vxtest::CaptureFd err(2);
  deliver(planStart(planUserInfo(strings({"A"}), strings({"X"}))));
  deliver(planEnd());
  observer::planInProgress = true;
  deliver(busBack());
  EXPECT_THAT(consoleMessages(err.text()), IsEmpty());
  EXPECT_EQ(observer::idleDeadline, nullptr);
}

// Each row: what the listener heard before the session bus came back after
// an outage. Only with a plan in progress does it say that the plan's end
// may have been missed; the observer state stays as it was.
TEST_F(ObserverListenerTest, BusBackWithAPlanInProgressSaysItsEndMayHaveBeenMissed) {
  struct Row {
    const char* what;
    std::vector<VxNotification*> before;
    bool inProgress;
  };
  const Row rows[] = {
      {"nothing", {}, false},
      {"a plan start", {planStart(nullptr)}, true},
      {"another plan state", {planNotification(str("CorvPlanPushing"))}, true},
      {"a plan start and its end", {planStart(nullptr), planEnd()}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    resetState();
    for (VxNotification* notification : row.before) deliver(notification);
    ASSERT_EQ(observer::planInProgress, row.inProgress);
    VxDate* deadline = observer::idleDeadline;
    const std::vector<std::string> missed{kMissedEnd};
    EXPECT_EQ(deliverAndLog(busBack()), row.inProgress ? missed : std::vector<std::string>{});
    EXPECT_EQ(observer::planInProgress, row.inProgress);
    EXPECT_EQ(observer::idleDeadline, deadline);
  }
}

TEST_F(ObserverListenerTest, CreatingAndDestroyingListenersLeavesNothingAlive) {
  vxtest::LiveObjectCheck live;
  for (int i = 0; i < 3; ++i) {
    RefPtr<TQNoteListener> another = adopt(TQNoteListener::alloc()->init());
    ASSERT_TRUE(another);
  }
}

TEST_F(ObserverListenerTest, PlatformExceptionWhileReplacingTheDeadlineIsDiscarded) {
  RefPtr<VxException> failure = adopt(VxException::alloc()->initWithName(str("TestFailure"), str("release"), nullptr));
  VxDate* previous = raisingDate(failure.get());
  observer::idleDeadline = previous;
  observer::planInProgress = true;

  double arrival = clock.now() + 1.0;
  vxtest::CaptureFd err(2);
  arriveAt(arrival, planEnd());
  EXPECT_NO_THROW(runFor(2.0));

  EXPECT_THAT(consoleMessages(err.text()), ElementsAre("Sync Plan Ended"));
  // The new date is in place, the previous one was not released, and the
  // flag kept its value: the tool waits for a later plan end.
  ASSERT_NE(observer::idleDeadline, previous);
  EXPECT_DOUBLE_EQ(observer::idleDeadline->clockTime(), arrival + 10.0);
  EXPECT_EQ(previous->retainCount(), 1u);
  EXPECT_TRUE(observer::planInProgress);
  previous->release();

  // A later plan end that succeeds clears the flag.
  deliver(planEnd());
  EXPECT_FALSE(observer::planInProgress);
}

TEST_F(ObserverListenerTest, OtherObjectsRaisedWhileReplacingTheDeadlineLeaveTheHandler) {
  RefPtr<VxObject> thrown = adopt(VxObject::alloc()->init());
  VxDate* previous = raisingDate(thrown.get());
  observer::idleDeadline = previous;
  observer::planInProgress = true;

  arriveAt(clock.now() + 1.0, planEnd());
  VxObject* caught = nullptr;
  try {
    runFor(2.0);
  } catch (VxException*) {
    ADD_FAILURE() << "not a VxException";
  } catch (VxObject* object) {
    caught = object;
  }
  EXPECT_EQ(caught, thrown.get());
  EXPECT_TRUE(observer::planInProgress);
  previous->release();
}

TEST_F(ObserverListenerTest, ASymbolTheEngineDoesNotExportReadsAsNull) {
  EXPECT_EQ(observer::EngineLibrary().string("CorvPlanNoSuchObject"), nullptr);
  EXPECT_NE(observer::EngineLibrary().string("CorvPlanEndedObject"), nullptr);
}

TEST(ObserverListenerClass, IsKnownByNameWithItsHandler) {
  VxClass* cls = VxClass::named("TQNoteListener");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls, TQNoteListener::classObject());
  EXPECT_EQ(cls->superclass(), VxObject::classObject());
  EXPECT_NE(cls->methodForSelector(vx::selector("corvPlanChangedNotification:")), nullptr);
  EXPECT_NE(cls->methodForSelector(vx::selector("sessionBusConnectedAgain:")), nullptr);
}

}  // namespace

// The plan note listener, with notifications delivered by the centre inside
// the run loop on a driven clock.
#include "TQNoteListener.h"

#include <gmock/gmock.h>

#include "JsonLines.h"
#include "ObserverTestSupport.h"
#include "vxtest/LiveObjects.h"

using namespace observertest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class ObserverListenerTest : public ListeningTest {
 protected:
  std::vector<std::string> deliverAndLog(VxNotification* notification) {
    vxtest::CaptureFd err(2);
    deliver(notification);
    return consoleMessages(err.text());
  }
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
                      }},
        // What the centre puts where a peer's value has no platform form.
        EmptyListCase{"NullObjectValues", [] { return planUserInfo(VxNull::null(), VxNull::null()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObserverListenerTest, OnlyTheEntityKeyMissingStillListsTheClients) {
  auto lines = deliverAndLog(planStart(dictionary({{"CorvPlanClientIdentifiers", strings({"A"})}})));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A",
                                 "(null)", "Following Entities are being synced:"));
}

TEST_F(ObserverListenerTest, ElementsAreWrittenByTheirDescription) {
  auto* number = vx::autoreleased(VxNumber::alloc()->initWithInt64(-3));
  VxObject* clients[] = {number, strings({"p", "q"}), VxNull::null()};
  auto* clientList = vx::autoreleased(VxArray::alloc()->initWithObjects(clients, 3));
  auto lines = deliverAndLog(planStart(planUserInfo(clientList, strings({"a b", "\t"}))));
  EXPECT_THAT(lines, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     -3",
                                 "     (p, q)", "     <null>", "(null)", "Following Entities are being synced:",
                                 "    a b", "    \\t"));
}

// Each row: a notification that is neither start nor end writes nothing and
// marks a plan as in progress.
class ObserverOtherStateTest : public ObserverListenerTest, public ::testing::WithParamInterface<PlanObjectText> {};

TEST_P(ObserverOtherStateTest, WritesNothingAndSetsTheFlag) {
  auto lines = deliverAndLog(planNotification(GetParam().object(), planUserInfo(strings({"A"}), strings({"X"}))));
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_TRUE(observer::planInProgress);
  EXPECT_TRUE(observer::idleDeadline == nullptr);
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
  observer::idleDeadline.clear();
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
  EXPECT_THAT(consoleMessages(err.text()), IsEmpty());
  EXPECT_TRUE(observer::idleDeadline == nullptr);
  EXPECT_FALSE(observer::planInProgress);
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
  observer::idleDeadline = adopt(previous);
  observer::planInProgress = true;

  double arrival = clock.now() + 1.0;
  vxtest::CaptureFd err(2);
  arriveAt(arrival, planEnd());
  EXPECT_NO_THROW(runFor(2.0));

  EXPECT_THAT(consoleMessages(err.text()), ElementsAre("Sync Plan Ended"));
  // The new date is in place, the previous one was not released, and the
  // flag kept its value: the tool waits for a later plan end.
  ASSERT_NE(observer::idleDeadline.get(), previous);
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
  observer::idleDeadline = adopt(previous);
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
  // The handler is its only one: the session bus's state is the run's.
  for (const char* other : {"sessionBusConnectedAgain:", "sessionBusListening:", "sessionBusNotAvailable:"}) {
    EXPECT_EQ(cls->methodForSelector(vx::selector(other)), nullptr) << other;
  }
}

// MARK: --json

class ObserverJsonTest : public ObserverListenerTest {
 protected:
  void SetUp() override {
    ObserverListenerTest::SetUp();
    reportJson();
  }
  // Delivers each notification at its time (seconds after now), then the
  // events they made, fields only.
  std::vector<Json> eventsFor(std::vector<std::pair<double, VxNotification*>> arrivals) {
    vxtest::CaptureFd out(1);
    vxtest::CaptureFd err(2);
    double last = 0;
    const double start = clock.now();
    for (const auto& [at, notification] : arrivals) {
      arriveAt(start + at, notification);
      last = std::max(last, at);
    }
    runFor(last + 1.0);
    return eventFields(out.text());
  }
};

VxObject* number(int64_t value) { return vx::autoreleased(VxNumber::alloc()->initWithInt64(value)); }

// Each row: the user info of a plan start, and the clients and entities its
// event lists: the texts the console lines show, in their order; null where
// the value is missing or not a collection.
TEST_F(ObserverJsonTest, PlanStartListsTheClientsAndEntitiesAsTheConsoleShowsThem) {
  struct Row {
    const char* name;
    VxDictionary* userInfo;
    Json clients;
    Json entities;
  };
  VxObject* mixed[] = {number(-3), strings({"p", "q"}), str("a\nb\x7f"), str("Zo\xC3\xAB")};
  const Row rows[] = {
      {"two clients, one entity", planUserInfo(strings({"A", "B"}), strings({"X"})), {"A", "B"}, {"X"}},
      {"empty collections", planUserInfo(strings({}), strings({})), Json::array(), Json::array()},
      {"no user info", nullptr, nullptr, nullptr},
      {"only the entities", dictionary({{"CorvPlanEntityNames", strings({"X"})}}), nullptr, {"X"}},
      {"values that are not collections", planUserInfo(str("A"), number(7)), nullptr, nullptr},
      {"a dictionary lists its keys", planUserInfo(dictionary({{"k1", str("v1")}, {"k2", str("v2")}}), strings({})),
       {"k1", "k2"}, Json::array()},
      {"elements by their description, control characters as they are",
       planUserInfo(vx::autoreleased(VxArray::alloc()->initWithObjects(mixed, 4)), strings({"\t"})),
       {"-3", "(p, q)", "a\nb\x7f", "Zo\xC3\xAB"}, {"\t"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto events = eventsFor({{0.5, planStart(row.userInfo)}});
    Json want = {{"event", "plan-start"}, {"sender", nullptr}, {"clients", row.clients}, {"entities", row.entities}};
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], want) << events[0].dump();
  }
}

// A plan end's duration runs from the last plan start heard, to the
// millisecond; an end with no start since the last end has none.
TEST_F(ObserverJsonTest, PlanEndGivesTheSecondsSinceThePlansStart) {
  auto events = eventsFor({{0.5, planEnd()},
                           {1.0, planStart(nullptr)},
                           {2.0, planNotification(str("CorvPlanPushing"))},
                           {3.2506, planEnd()},
                           {4.0, planEnd()},
                           {5.0, planStart(nullptr)},
                           {6.0, planStart(nullptr)},
                           {8.5, planEnd()}});
  std::vector<Json> ends;
  for (const Json& event : events) {
    if (event["event"] == "plan-end") ends.push_back(event);
  }
  const Json null;
  EXPECT_THAT(ends, ElementsAre(Json{{"event", "plan-end"}, {"sender", nullptr}, {"duration_s", null}},
                                Json{{"event", "plan-end"}, {"sender", nullptr}, {"duration_s", 2.251}},
                                Json{{"event", "plan-end"}, {"sender", nullptr}, {"duration_s", null}},
                                Json{{"event", "plan-end"}, {"sender", nullptr}, {"duration_s", 2.5}}));
  EXPECT_EQ(observer::observation().planEndsSeen(), 4u);
}

// Without --json nothing goes to standard output, and the console lines
// are the same either way.
TEST_F(ObserverListenerTest, TheConsoleLinesAreTheSameWithAndWithoutJson) {
  std::vector<std::string> logs[2];
  for (bool json : {false, true}) {
    if (json) reportJson();
    vxtest::CaptureFd out(1);
    logs[json] = deliverAndLog(planStart(planUserInfo(strings({"A", "B"}), strings({"X"}))));
    std::vector<std::string> more = deliverAndLog(planEnd());
    logs[json].insert(logs[json].end(), more.begin(), more.end());
    if (!json) {
      EXPECT_EQ(out.text(), "");
    }
  }
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_EQ(logs[0].size(), 8u);
}

}  // namespace

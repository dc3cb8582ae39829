// The observation loop on a driven clock: slices run instantly, notifications
// arrive at chosen times through the centre, and the clock tells when the
// body returned.
#include "ObserverMain.h"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "ObserverTestSupport.h"
#include "vxtest/LiveObjects.h"
#include "vxtest/NonBlockingPipe.h"

using namespace observertest;
using ::testing::ElementsAre;

namespace {

constexpr double start = 1000.0;

// An element whose description raises `raised`.
class RaisingDescription : public VxObject {
  VX_OBJECT(RaisingDescription, VxObject)

 public:
  RefPtr<VxString> description() const override { vx::raise(raised); }
  VxObject* raised = nullptr;

 protected:
  RaisingDescription() = default;
};
VX_DEFINE_CLASS(RaisingDescription)

class ObserverLoopTest : public ObserverTest {
 protected:
  struct Run {
    int32_t result;
    double returnedAfter;  // seconds of driven time since the start
    std::string out;
    std::vector<std::string> log;
  };

  Run run() {
    vxtest::CaptureFd out(1);
    vxtest::CaptureFd err(2);
    char* argv[] = {nullptr};
    int32_t result = observerMain(0, argv);
    return {result, clock.now() - start, out.text(), consoleMessages(err.text())};
  }

  static std::string dots(int count) { return std::string(count, '.'); }

  // A plan start at `at` whose clients are `before` and then one whose
  // description raises `raised` (its handler's logging raises there).
  void arriveStartWithRaisingClient(double at, VxException* raised, std::vector<VxObject*> before) {
    auto* bad = RaisingDescription::alloc();
    bad->raised = raised;
    before.push_back(bad);
    auto* clientList =
        vx::autoreleased(VxArray::alloc()->initWithObjects(before.data(), static_cast<uint32_t>(before.size())));
    bad->release();
    arriveAt(at, planStart(planUserInfo(clientList, strings({"X"}))));
  }

  // Runs the body, which must raise a platform exception; gives what it raised.
  static VxObject* bodyRaising() {
    try {
      char* argv[] = {nullptr};
      observerMain(0, argv);
      ADD_FAILURE() << "the body returned";
    } catch (VxException* e) {
      return e;
    }
    return nullptr;
  }

  // The thread's first listener hears that the centre listens: that is not
  // the run's first event.
  static void hearTheCentreListen() {
    RefPtr<VxObject> first = adopt(vx::send(VxClass::named("TQNoteListener")->alloc(), &VxObject::init));
    vxtest::deliverQueued();
  }

  // Runs the body with standard output on a non-blocking pipe whose reader
  // is `reader` (a held reader's pipe full from the start); its result.
  static int32_t runOnStandardOutputPipe(vxtest::NonBlockingPipe::Reader reader) {
    vxtest::NonBlockingPipe standardOutput(1, reader);
    if (reader == vxtest::NonBlockingPipe::Reader::Held) standardOutput.fill();
    char* argv[] = {nullptr};
    return observerMain(0, argv);
  }

  VxNotification* sevenLineStart() { return planStart(planUserInfo(strings({"A", "B"}), strings({"X"}))); }
};

TEST_F(ObserverLoopTest, NoNotificationPrintsThreeDotsAndReturnsAtTwelveSeconds) {
  vxtest::LiveObjectCheck live;
  Run r = run();
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.returnedAfter, 12.0);
  EXPECT_EQ(r.out, "...");
  EXPECT_TRUE(r.log.empty());
  EXPECT_FALSE(observer::keepRunning);
  ObserverTest::resetState();  // the last deadline belongs to the state
}

// Each row: a plan that starts at `startAt` (or never, when negative) and ends
// at `endAt`; the body returns 10 to 14 seconds after the end, at the first
// slice boundary past the new deadline.
struct PlanCase {
  const char* name;
  double startAt;
  double endAt;
  double returnsAt;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name << ": ";
  if (c.startAt >= 0) {
    *os << "starts at " << c.startAt << " s, ";
  } else {
    *os << "no start, ";
  }
  *os << "ends at " << c.endAt << " s, returns at " << c.returnsAt << " s";
}

class ObserverPlanTimingTest : public ObserverLoopTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(ObserverPlanTimingTest, ReturnsTenToFourteenSecondsAfterTheEnd) {
  const PlanCase& c = GetParam();
  if (c.startAt >= 0) arriveAt(start + c.startAt, sevenLineStart());
  arriveAt(start + c.endAt, planEnd());
  Run r = run();
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.returnedAfter, c.returnsAt);
  EXPECT_GE(r.returnedAfter, c.endAt + 10.0);
  EXPECT_LE(r.returnedAfter, c.endAt + 14.0);
  // One dot per slice, at 0, 4, 8, ...: every pass but the last.
  EXPECT_EQ(r.out, dots(static_cast<int>(c.returnsAt / 4.0)));
  if (c.startAt >= 0) {
    EXPECT_THAT(r.log, ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:",
                                   "     A", "     B", "(null)", "Following Entities are being synced:", "    X",
                                   "Sync Plan Ended"));
  } else {
    EXPECT_THAT(r.log, ElementsAre("Sync Plan Ended"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ObserverPlanTimingTest,
    ::testing::Values(PlanCase{"StartAndEndInFirstSlice", 1.0, 3.0, 16.0},
                      PlanCase{"EndJustBeforeABoundary", 2.0, 5.9, 16.0},
                      PlanCase{"EndOnABoundary", 2.0, 8.0, 20.0},
                      PlanCase{"DeadlineExactlyOnABoundary", 2.0, 6.0, 20.0},
                      PlanCase{"LongPlan", 5.0, 47.0, 60.0},
                      PlanCase{"EndWithoutStartEarly", -1.0, 1.0, 12.0},
                      PlanCase{"EndWithoutStartAfterFirstDeadline", -1.0, 10.5, 24.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The platform's runUntilDate: returns only once its date is reached, so a
// slice that ends off its 4-second boundary is one that returns late: the
// next pass is made at that time, with the same stop test and a dot per slice.
TEST_F(ObserverLoopTest, ASliceThatReturnsOffItsBoundaryOnlyMovesTheNextPass) {
  // Time jumps from 6 to 15 inside the second slice (4 to 8).
  clock.schedule(start + 6.0, [this] { clock.advance(9.0); });
  Run r = run();
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.returnedAfter, 15.0);
  EXPECT_EQ(r.out, dots(2));
}

TEST_F(ObserverLoopTest, APlanStartInASliceThatReturnsLateStillKeepsItRunning) {
  clock.schedule(start + 6.0, [this] { clock.advance(9.0); });
  arriveAt(start + 6.0, planNotification(str("CorvPlanPreparing")));
  arriveAt(start + 17.0, planEnd());
  Run r = run();
  // Passes at 0, 4, 15, 19, 23, 27: the end at 17 puts the deadline at 27,
  // which has not passed at 27 (exactly 0.0); the pass at 31 stops.
  EXPECT_DOUBLE_EQ(r.returnedAfter, 31.0);
  EXPECT_EQ(r.out, dots(6));
}

TEST_F(ObserverLoopTest, StartAfterTheFirstDeadlineInsideASliceKeepsItRunning) {
  // Passes at 0, 4, 8, 12: the first deadline (10) has passed by 12, but the
  // start at 11 came first.
  arriveAt(start + 11.0, sevenLineStart());
  arriveAt(start + 21.0, planEnd());
  Run r = run();
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.returnedAfter, 32.0);
  EXPECT_EQ(r.out, dots(8));
}

// Each row: a notification that is neither start nor end keeps the tool
// running, one dot per slice, until a plan end long after.
class ObserverKeepsRunningTest : public ObserverLoopTest, public ::testing::WithParamInterface<PlanObjectText> {};

TEST_P(ObserverKeepsRunningTest, OneDotPerSliceUntilAPlanEnd) {
  arriveAt(start + 1.0, planNotification(GetParam().object()));
  arriveAt(start + 401.0, planEnd());
  Run r = run();
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.returnedAfter, 412.0);
  EXPECT_EQ(r.out, dots(103));
  EXPECT_THAT(r.log, ElementsAre("Sync Plan Ended"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ObserverKeepsRunningTest,
                         ::testing::Values(PlanObjectText{"CorvPlanPushing"}, PlanObjectText{nullptr}),
                         [](const auto& info) { return caseName(info.param); });

TEST_F(ObserverLoopTest, ADeadlineReplacementThatFailsKeepsItWaitingForTheNextEnd) {
  RefPtr<VxException> failure = adopt(VxException::alloc()->initWithName(str("TestFailure"), str("x"), nullptr));
  VxDate* raising = nullptr;
  arriveAt(start + 1.0, sevenLineStart());
  clock.schedule(start + 2.0, [&] {
    // The deadline the body set now raises when it is replaced.
    observer::idleDeadline = adopt(raising = raisingDate(failure.get()));
  });
  // Discarded: the plan stays in progress until the end after it.
  arriveAt(start + 3.0, planEnd());
  arriveAt(start + 30.0, planEnd());
  Run r = run();
  EXPECT_EQ(r.result, 0);
  // Deadline 40: the pass at 40 sees exactly 0.0, which has not passed.
  EXPECT_DOUBLE_EQ(r.returnedAfter, 44.0);
  EXPECT_EQ(r.out, dots(11));
  ASSERT_NE(raising, nullptr);
  EXPECT_EQ(raising->retainCount(), 1u);
  raising->release();
}

TEST_F(ObserverLoopTest, ExceptionFromTheHandlersLoggingLeavesTheBodyAtOnce) {
  vxtest::LiveObjectCheck live;
  RefPtr<VxException> failure =
      adopt(VxException::alloc()->initWithName(VXSTR("TestFailure"), VXSTR("description"), nullptr));
  {
    vx::AutoreleasePoolScope inner;
    arriveStartWithRaisingClient(start + 5.0, failure.get(), {str("A")});
    vxtest::CaptureFd out(1);
    vxtest::CaptureFd err(2);
    EXPECT_EQ(bodyRaising(), failure.get());
    EXPECT_DOUBLE_EQ(clock.now(), start + 5.0);
    EXPECT_EQ(out.text(), "..");
    EXPECT_THAT(consoleMessages(err.text()),
                ElementsAre("New Sync Plan Started", "Following Clients are involved in this Sync:", "     A"));
  }
  ObserverTest::resetState();
}


// Regression: the listener is released by vx::releaseAfter, not by a
// handle's destructor, so a release that raises while the handler's exception unwinds
// travels on to the start-up chain instead of ending the process through
// std::terminate.
TEST_F(ObserverLoopTest, AListenerReleaseThatRaisesWhileAnExceptionUnwindsTravelsOn) {
  RefPtr<VxException> fromHandler =
      adopt(VxException::alloc()->initWithName(VXSTR("TestFailure"), VXSTR("handler"), nullptr));
  RefPtr<VxException> fromRelease =
      adopt(VxException::alloc()->initWithName(VXSTR("TestFailure"), VXSTR("release"), nullptr));
  VxObject* listener = nullptr;
  {
    vx::AutoreleasePoolScope inner;
    arriveStartWithRaisingClient(start + 5.0, fromHandler.get(), {});

    VxClass* listenerClass = VxClass::named("TQNoteListener");
    vxtest::RetainTrace trace([&](VxObject* object, vxtest::RetainTrace::Event event) {
      if (event == vxtest::RetainTrace::Event::Release && listener == nullptr && object->vxClass() == listenerClass) {
        listener = object;
        vx::raise(fromRelease.get());
      }
    });
    vxtest::CaptureFd out(1);
    vxtest::CaptureFd err(2);
    EXPECT_EQ(bodyRaising(), fromRelease.get());
  }
  // The raise took the place of the release: the listener is still there.
  ASSERT_NE(listener, nullptr);
  listener->release();
  ObserverTest::resetState();
}

// MARK: The run's options

// Each row: the options, the plan notifications and when they arrive, and
// what asks the run to end (a signal or a request at `stopAt`, when not
// negative). The body returns at `returnsAt`: right after the Nth plan end
// with --plans N, at the request with --follow, at a slice boundary by the
// idle rule otherwise; one dot per slice begun, none with --json.
struct OptionsCase {
  const char* name;
  observer::RunOptions options;
  bool json;  // the JSON events reported
  std::vector<std::pair<double, bool>> plans;  // (time, true for a start / false for an end)
  double stopAt;
  int signal;  // raised at stopAt; 0 for VxRequestTermination
  double returnsAt;
  int dots;
  uint64_t ends;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class ObserverOptionsTest : public ObserverLoopTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(ObserverOptionsTest, EndsTheRunWhereTheOptionsSay) {
  const OptionsCase& c = GetParam();
  observer::observation().configure(c.options);
  if (c.json) reportJson();
  for (const auto& [at, isStart] : c.plans) {
    arriveAt(start + at, isStart ? sevenLineStart() : planEnd());
  }
  if (c.stopAt >= 0) {
    clock.schedule(start + c.stopAt, [&c] {
      if (c.signal != 0) {
        raise(c.signal);
      } else {
        VxRequestTermination();
      }
    });
  }
  Run r = run();
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.returnedAfter, c.returnsAt);
  EXPECT_EQ(observer::observation().planEndsSeen(), c.ends);
  if (c.json) {
    // Only events, each line one JSON object and nothing between them (no
    // dot); none for the plan notifications past the last end the run
    // asked for.
    std::size_t events = 0;
    std::size_t planEvents = 0;
    std::size_t lineStart = 0;
    for (std::size_t end; (end = r.out.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
      const std::string line = r.out.substr(lineStart, end - lineStart);
      const auto event = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(event.is_object()) << "not one JSON object: " << line;
      ++events;
      if (event.value("event", "").rfind("plan-", 0) == 0) ++planEvents;
    }
    EXPECT_EQ(lineStart, r.out.size()) << "after the last event: " << r.out.substr(lineStart);
    EXPECT_EQ(planEvents, std::count(r.log.begin(), r.log.end(), "New Sync Plan Started") + c.ends);
    EXPECT_GE(events, planEvents);
  } else {
    EXPECT_EQ(r.out, dots(c.dots));
  }
  EXPECT_EQ(static_cast<uint64_t>(std::count(r.log.begin(), r.log.end(), "Sync Plan Ended")), c.ends);
}

const observer::RunOptions kFollow{true, 0};

INSTANTIATE_TEST_SUITE_P(
    Rows, ObserverOptionsTest,
    ::testing::Values(
        // --follow: no idle stop, however long nothing comes; the request
        // ends it where it comes, inside a slice.
        OptionsCase{"FollowWithNothingUntilTheRequest", kFollow, false, {}, 1000.5, 0, 1000.5, 251, 0},
        OptionsCase{"FollowAfterAPlanUntilSigterm", kFollow, false, {{1.0, true}, {3.0, false}}, 50.5, SIGTERM, 50.5, 13, 1},
        OptionsCase{"FollowUntilSigint", kFollow, false, {}, 7.0, SIGINT, 7.0, 2, 0},
        // --plans N: right after the Nth end; a plan after it in the same
        // moment is not reported.
        OptionsCase{"PlansTwo", {false, 2}, false, {{1.0, true}, {3.0, false}, {5.0, true}, {7.0, false},
                                                     {7.0, true}}, -1, 0, 7.0, 2, 2},
        OptionsCase{"PlansOneWithJson", {false, 1}, true, {{1.0, true}, {2.5, false}, {2.5, true}}, -1, 0, 2.5, 0,
                    1},
        // Fewer ends than asked: the idle rule ends it as before.
        OptionsCase{"PlansThreeButTwoCame", {false, 3}, false, {{1.0, true}, {3.0, false}, {5.0, true}, {7.0, false}},
                    -1, 0, 20.0, 5, 2},
        // --follow --plans N: only the Nth end, or the request.
        OptionsCase{"FollowPlansOne", {true, 1}, false, {{300.0, false}}, -1, 0, 300.0, 75, 1},
        OptionsCase{"FollowPlansTwoStoppedFirst", {true, 2}, false, {{3.0, false}}, 30.0, SIGTERM, 30.0, 8, 1},
        // --json alone stops as the tool always does, printing no dots.
        OptionsCase{"JsonStopsByTheIdleRule", {false, 0}, true, {{1.0, true}, {3.0, false}}, -1, 0, 16.0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that stays away past the 30 s bound under --json: the waiting
// event is given up and counted, the ones after it are counted at once, and
// the run goes on: it reports the plan to the console log and stops by the
// idle rule, not at the loss.
TEST_F(ObserverLoopTest, AJsonRunWhoseReaderFallsBehindGoesOnAndCountsTheLostEvents) {
  hearTheCentreListen();
  observer::observation().configure({false, 0});
  observer::JsonReporter* json = reportJson();
  arriveAt(start + 5.0, sevenLineStart());
  arriveAt(start + 9.0, planEnd());
  const uint64_t lostBefore = VxOutputLostLines(nullptr, 0);
  vxtest::CaptureFd err(2);
  const int32_t result = runOnStandardOutputPipe(vxtest::NonBlockingPipe::Reader::Held);
  EXPECT_EQ(result, 0);
  // The plan start waited 30 s from 5 s; the end, queued meanwhile, came at
  // once and moved the deadline to 45 s: the slice that begins at 47 s stops.
  EXPECT_GE(clock.now() - start, 45.0);
  EXPECT_LE(clock.now() - start, 49.0);
  EXPECT_EQ(VxOutputLostLines(nullptr, 0), lostBefore + 2);
  EXPECT_EQ(json->outputError(), 0);
  const std::vector<std::string> log = consoleMessages(err.finish());
  EXPECT_EQ(std::count(log.begin(), log.end(), "Sync Plan Ended"), 1);
  for (const std::string& line : log) EXPECT_EQ(line.find("the tool stops"), std::string::npos) << line;
}

// A standard output that fails for good under --json ends the run at once,
// with one console line that says why; the dots' place stays empty.
TEST_F(ObserverLoopTest, AJsonRunWhoseStandardOutputFailsStopsAndSaysSo) {
  hearTheCentreListen();
  observer::observation().configure({true, 0});
  observer::JsonReporter* json = reportJson();
  arriveAt(start + 5.0, sevenLineStart());
  arriveAt(start + 9.0, planEnd());
  vxtest::CaptureFd err(2);
  const int32_t result = runOnStandardOutputPipe(vxtest::NonBlockingPipe::Reader::Gone);
  EXPECT_EQ(result, 0);
  EXPECT_DOUBLE_EQ(clock.now() - start, 5.0);
  const std::vector<std::string> log = consoleMessages(err.finish());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "JSON events could not be written to standard output: Broken pipe; the tool stops");
  EXPECT_EQ(json->outputError(), EPIPE);
}

}  // namespace

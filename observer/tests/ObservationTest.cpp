// The run's observation: what the centre says of the session bus reaches it
// directly while the loop hears the bus, in order with the plans, and
// becomes its console line and its reporters' events.
#include "Observation.h"

#include <gmock/gmock.h>

#include "JsonLines.h"
#include "ObserverTestSupport.h"
#include "TQNoteListener.h"

using namespace observertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const char* const kMissedEnd =
    "a plan was in progress while the session bus was away; its end may have been missed, so the tool keeps "
    "running until a later plan end";

class ObservationTest : public ListeningTest {
 protected:
  void SetUp() override {
    ListeningTest::SetUp();
    hearing.emplace();
  }
  void TearDown() override {
    hearing.reset();
    ListeningTest::TearDown();
  }

  // Queues `event` as the centre would, then one second of run; the console
  // lines that it wrote.
  std::vector<std::string> busEvent(vxtest::BusEvent event, VxString* address = nullptr,
                                    VxString* reason = nullptr) {
    vxtest::CaptureFd err(2);
    vxtest::busEventArrives(event, address, reason);
    runFor(1.0);
    return consoleMessages(err.text());
  }

  std::optional<observer::HearingTheBus> hearing;
};

// Each row: what the run heard before the session bus came back after an
// outage. Only with a plan in progress does it say that the plan's end may
// have been missed; the observer state stays as it was.
TEST_F(ObservationTest, BusBackWithAPlanInProgressSaysItsEndMayHaveBeenMissed) {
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
    VxDate* deadline = observer::idleDeadline.get();
    const std::vector<std::string> missed{kMissedEnd};
    EXPECT_EQ(busEvent(vxtest::BusEvent::ConnectedAgain), row.inProgress ? missed : std::vector<std::string>{});
    EXPECT_EQ(observer::planInProgress, row.inProgress);
    EXPECT_EQ(observer::idleDeadline.get(), deadline);
  }
}

// The bus's events, in order with the plans, become the reporters' events:
// that it listens, that the bus is gone (with the address and the reason,
// the address null where the environment names none), that it is back.
// The service manager is told of the first only; NOTIFY_SOCKET is not set
// here.
TEST_F(ObservationTest, TheBussStateBecomesItsEvents) {
  reportJson();
  vxtest::CaptureFd out(1);
  vxtest::CaptureFd err(2);
  const double start = clock.now();
  clock.schedule(start + 0.5, [] { vxtest::busEventArrives(vxtest::BusEvent::Listening); });
  arriveAt(start + 0.7, planStart(nullptr));
  clock.schedule(start + 1.0, [] {
    vxtest::busEventArrives(vxtest::BusEvent::NotAvailable, str("unix:path=/x"), str("Connection refused"));
  });
  clock.schedule(start + 2.0, [] { vxtest::busEventArrives(vxtest::BusEvent::ConnectedAgain); });
  clock.schedule(start + 3.0, [] {
    vxtest::busEventArrives(vxtest::BusEvent::NotAvailable, nullptr, str("no answer yet"));
  });
  runFor(4.0);
  std::vector<Json> events = eventFields(out.text());
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1]["event"], "plan-start");
  events.erase(events.begin() + 1);
  EXPECT_THAT(events,
              ElementsAre(Json{{"event", "listening"}},
                          Json{{"event", "bus-lost"}, {"address", "unix:path=/x"}, {"reason", "Connection refused"}},
                          Json{{"event", "bus-back"}},
                          Json{{"event", "bus-lost"}, {"address", nullptr}, {"reason", "no answer yet"}}));
  EXPECT_TRUE(observer::observation().listened());
  // The plan started: the bus's return says its end may have been missed.
  EXPECT_THAT(consoleMessages(err.text()), ::testing::Contains(kMissedEnd));
}

// Once the loop no longer hears the bus, nothing the centre says of it
// reaches the observation.
TEST_F(ObservationTest, NothingReachesTheObservationOnceTheLoopNoLongerHears) {
  reportJson();
  hearing.reset();
  observer::planInProgress = true;
  vxtest::CaptureFd out(1);
  EXPECT_THAT(busEvent(vxtest::BusEvent::Listening), IsEmpty());
  EXPECT_THAT(busEvent(vxtest::BusEvent::ConnectedAgain), IsEmpty());
  EXPECT_THAT(busEvent(vxtest::BusEvent::NotAvailable, nullptr, str("gone")), IsEmpty());
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(observer::observation().listened());
}

// Without reporters the plan events count and nothing is written but the
// console lines; the dots stay on standard output.
TEST_F(ObservationTest, WithoutReportersPlanEndsAreCountedAndNothingIsReported) {
  vxtest::CaptureFd out(1);
  deliver(planStart(planUserInfo(strings({"A"}), strings({"X"}))));
  deliver(planEnd());
  EXPECT_EQ(observer::observation().planEndsSeen(), 1u);
  EXPECT_TRUE(observer::observation().printsProgress());
  EXPECT_EQ(out.text(), "");
  reportJson();
  EXPECT_FALSE(observer::observation().printsProgress());
}

}  // namespace

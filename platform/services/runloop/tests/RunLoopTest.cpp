// The run loop and the centre's delivery on the driven clock: notifications
// are queued with vxtest::arriveFromBus, as the bus would queue them, and no bus is
// reachable (DBUS_SESSION_BUS_ADDRESS names a socket that does not exist).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <string>

#include "RunLoopTestSupport.h"
#include "vexbase/Vexbase.h"
#include "vxtest/Arrivals.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/DrivenClock.h"
#include "vxtest/Termination.h"

using namespace runloop_test;

namespace {

// A null object gives a notification that carries none, which the matching tests tell apart from
// one whose object differs.
VxNotification* note(const char* name, const char* object = nullptr, VxDictionary* userInfo = nullptr) {
  return VxNotification::notificationWithName(VxString::stringWithUTF8String(name),
                                              object ? VxString::stringWithUTF8String(object) : nullptr, userInfo);
}

// The default centre is the calling thread's own, so call this on the thread whose delivery is
// under test; from another thread it would reach another set of observers.
VxDistributedNotificationCenter* centre() { return VxDistributedNotificationCenter::defaultCenter(); }

// Fixture for the tests on the driven clock. Members go in reverse order, so the pool drains while
// the captured output and the clock still exist; keep the pool last.
class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexbase-test/bus", 1); }
  vx::DrivenClock clock;
  vxtest::CaptureFd log{2};
  vx::AutoreleasePoolScope pool;
};

// With no observer registered, the single wait is the one for the date itself. The test without a
// bus further down registers one and counts the waits for new tries as well.
TEST_F(RunLoopTest, WithNothingToDoReturnsAtTheDateAfterOneWait) {
  onFreshThread([&] {
    const double start = clock.now();
    runFor(4.0);
    EXPECT_EQ(clock.now(), start + 4.0);
    EXPECT_EQ(clock.waits(), 1);
  });
}

// Null, one second ago and this very moment are all dates already reached, so the wait count must
// stay at zero over the three runs.
TEST_F(RunLoopTest, PastOrNullDateReturnsWithoutWaiting) {
  onFreshThread([&] {
    VxRunLoop::currentRunLoop()->runUntilDate(nullptr);
    runFor(-1.0);
    runFor(0.0);
    EXPECT_EQ(clock.waits(), 0);
  });
}

TEST_F(RunLoopTest, CurrentRunLoopIsPerThreadAndStable) {
  VxRunLoop* mine = VxRunLoop::currentRunLoop();
  EXPECT_EQ(VxRunLoop::currentRunLoop(), mine);
  // Only the address is compared. The other thread has ended by then, so the pointer must not be
  // followed.
  VxRunLoop* other = nullptr;
  onFreshThread([&] { other = VxRunLoop::currentRunLoop(); });
  EXPECT_NE(other, mine);
}

// Covers both ways in: a notification queued before the run starts and one that arrives while the
// run is waiting.
TEST_F(RunLoopTest, DeliversOnlyInsideRunUntilDate) {
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    vxtest::arriveFromBus(note("Plan", "CorvPlanPulling"));
    EXPECT_TRUE(observer->received.empty());

    // The reference is held here and copied into the scheduled action, so the notification lives
    // until the action runs, whatever the pools do meanwhile.
    RefPtr<VxNotification> later(note("Plan", "CorvPlanEnded"));
    double arrival = clock.now() + 1.5;
    clock.schedule(arrival, [later] { vxtest::arriveFromBus(later.get()); });
    double deliveredAt = 0;
    // Each delivery overwrites the time, so what remains is that of the second: start for
    // "CorvPlanPulling", then start + 1.5 for "CorvPlanEnded".
    observer->onNotification = [&](VxNotification*) { deliveredAt = clock.now(); };
    const double start = clock.now();
    runFor(4.0);

    ASSERT_EQ(observer->received.size(), 2u);
    EXPECT_EQ(text(observer->received[0]->object()), "CorvPlanPulling");
    EXPECT_EQ(text(observer->received[1]->object()), "CorvPlanEnded");
    EXPECT_EQ(deliveredAt, arrival);
    // A delivery does not end the run: after the one at 1.5 s it goes on waiting until its date at
    // 4 s.
    EXPECT_EQ(clock.now(), start + 4.0);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(RunLoopTest, MatchesByNameAndObject) {
  struct Row {
    const char* observedObject;  // null: any
    const char* name;
    const char* object;
    bool delivered;
  };
  // Every row observes the name "Plan". A null observed object takes a notification with or
  // without an object, while a given one takes only its equal, so a notification without an object
  // fails it. Names are compared by case: "plan" does not match.
  const Row rows[] = {
      {nullptr, "Plan", "CorvPlanPulling", true},  {nullptr, "Plan", nullptr, true},
      {nullptr, "Other", "CorvPlanPulling", false}, {"CorvPlanEnded", "Plan", "CorvPlanEnded", true},
      {"CorvPlanEnded", "Plan", "CorvPlanPulling", false}, {"CorvPlanEnded", "Plan", nullptr, false},
      {nullptr, "plan", nullptr, false},
  };
  for (const Row& row : rows) {
    // A thread per row gives each row a centre without earlier registrations or queued
    // notifications, so a count of 0 or 1 belongs to that row alone.
    onFreshThread([&] {
      RefPtr<Recorder> observer = Recorder::make();
      centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"),
                            row.observedObject ? VxString::stringWithUTF8String(row.observedObject) : nullptr);
      vxtest::arriveFromBus(note(row.name, row.object));
      runFor(1.0);
      EXPECT_EQ(observer->received.size(), row.delivered ? 1u : 0u)
          << row.name << " " << (row.object ? row.object : "(none)") << " observed "
          << (row.observedObject ? row.observedObject : "(any)");
      centre()->removeObserver(observer.get(), nullptr, nullptr);
    });
  }
}

TEST_F(RunLoopTest, RemovedObserverGetsNothingMore) {
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Other"), nullptr);
    // Removal by name ends only the registration for "Plan"; the one for "Other" must survive it,
    // although the observer is the same.
    centre()->removeObserver(observer.get(), VXSTR("Plan"), nullptr);
    vxtest::arriveFromBus(note("Plan"));
    vxtest::arriveFromBus(note("Other"));
    runFor(1.0);
    ASSERT_EQ(observer->received.size(), 1u);
    EXPECT_EQ(text(observer->received[0]->name()), "Other");
    // Null for both name and object matches whatever registrations this observer still has. The
    // "Other" queued next finds nobody, so the count stays at 1.
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    vxtest::arriveFromBus(note("Other"));
    runFor(1.0);
    EXPECT_EQ(observer->received.size(), 1u);
  });
}

// Four notifications reach two observers, the first registered being the first served. On
// notification 1 it removes the second observer before that one's turn; on notification 2 it
// removes itself. Notifications 3 and 4 then have no taker, which gives the counts 2 and 0.
TEST_F(RunLoopTest, RemovalInsideADeliveryStopsTheRestOfTheBatch) {
  onFreshThread([&] {
    RefPtr<Recorder> first = Recorder::make();
    RefPtr<Recorder> second = Recorder::make();
    centre()->addObserver(first.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    centre()->addObserver(second.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    // The first removes the second at once and itself after two.
    first->onNotification = [&](VxNotification*) {
      centre()->removeObserver(second.get(), nullptr, nullptr);
      // The recorder stores a notification before it calls back, so the size is already 2 during
      // the second delivery.
      if (first->received.size() == 2) centre()->removeObserver(first.get(), VXSTR("Plan"), nullptr);
    };
    // Queuing all four from one action makes them arrive at the same moment, so the removals
    // happen with the rest still to be delivered.
    clock.scheduleAfter(0.5, [] {
      for (int i = 0; i < 4; ++i) vxtest::arriveFromBus(note("Plan"));
    });
    runFor(1.0);
    EXPECT_EQ(first->received.size(), 2u);
    EXPECT_EQ(second->received.size(), 0u);
  });
}

// The set of receivers for a notification is settled before its observers run: the newcomer misses
// notification 1, during which it was added, and hears notification 2, though both were queued
// before the run. Hence 2 and 1.
TEST_F(RunLoopTest, ObserverAddedInsideADeliveryGetsTheNextOne) {
  onFreshThread([&] {
    RefPtr<Recorder> first = Recorder::make();
    RefPtr<Recorder> added = Recorder::make();
    centre()->addObserver(first.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    first->onNotification = [&](VxNotification*) {
      // The size check keeps the registration to the first delivery; without it the second would
      // register the newcomer again.
      if (first->received.size() == 1) centre()->addObserver(added.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    };
    vxtest::arriveFromBus(note("Plan"));
    vxtest::arriveFromBus(note("Plan"));
    runFor(1.0);
    EXPECT_EQ(first->received.size(), 2u);
    EXPECT_EQ(added->received.size(), 1u);
    centre()->removeObserver(first.get(), nullptr, nullptr);
    centre()->removeObserver(added.get(), nullptr, nullptr);
  });
}

// What the centre tells its bus observers comes in order with the
// notifications, inside runUntilDate: only, with the registrations' rules:
// one added twice hears once, one removed inside a delivery hears nothing
// more, one added inside a delivery hears the next event.
TEST_F(RunLoopTest, BusObserversHearInOrderWithTheNotifications) {
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    // That no bus is there, said to no one yet.
    vxtest::deliverQueued();
    // Each recorder registers itself when constructed, so the order of these declarations is the
    // order of registration. "removed" must come after "first" to be still waiting for its turn
    // when "first" removes it.
    BusStateRecorder first;
    BusStateRecorder removed;
    BusStateRecorder added;
    // Undoes the registration made by the constructor, so that this one can be added from inside a
    // delivery.
    centre()->removeSessionBusObserver(&added);
    // A second registration of the same observer. If it counted, "listening" and the other events
    // would each show up twice in the order below.
    centre()->addSessionBusObserver(&first);
    // Both callbacks write to this one list, which is what shows bus events and notifications
    // interleaved as they were queued.
    std::vector<std::string> order;
    observer->onNotification = [&](VxNotification* n) { order.push_back(text(n->object())); };
    first.onEvent = [&](const std::string& event) {
      order.push_back(event);
      if (first.heard.size() == 1) {
        centre()->removeSessionBusObserver(&removed);
        centre()->addSessionBusObserver(&added);
      }
    };
    vxtest::busEventArrives(vxtest::BusEvent::Listening);
    vxtest::arriveFromBus(note("Plan", "one"));
    vxtest::busEventArrives(vxtest::BusEvent::NotAvailable, VXSTR("unix:path=/x"), VXSTR("gone"));
    // Three items are queued by now and none may be heard before the run begins.
    EXPECT_TRUE(order.empty());
    vxtest::busEventArrives(vxtest::BusEvent::ConnectedAgain);
    vxtest::arriveFromBus(note("Plan", "two"));
    runFor(1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"listening", "one", "not available address=unix:path=/x reason=gone",
                                               "connected again", "two"}));
    EXPECT_TRUE(removed.heard.empty());
    // "added" was registered during "listening", so its lines begin with the event after that.
    EXPECT_EQ(added.heard, (std::vector<std::string>{"not available address=unix:path=/x reason=gone",
                                                     "connected again"}));
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(RunLoopTest, ObserverExceptionLeavesTheRunAndTheRestStaysQueued) {
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    observer->onNotification = [&](VxNotification*) {
      // Only the first delivery throws. The notification that made it throw counts as delivered
      // and is not offered again; "two" and "three" wait for the next run.
      if (observer->received.size() == 1) VxException::raise(VXSTR("TestFailure"), VXSTR("observer failed %d"), 1);
    };
    for (const char* object : {"one", "two", "three"}) vxtest::arriveFromBus(note("Plan", object));
    bool caught = false;
    {
      // This pool takes over the exception and keeps it until the block ends, so the reason can
      // still be read in the handler.
      vx::AutoreleasePoolScope outer;
      try {
        // Called directly and not through runFor, whose own pool would be drained on the way out,
        // before the handler reads the exception.
        VxRunLoop::currentRunLoop()->runUntilDate(VxDate::dateWithTimeIntervalSinceNow(1.0));
      } catch (VxException* exception) {
        caught = true;
        // Still alive: handed to the caller's pool, not the batch's.
        EXPECT_EQ(text(exception->reason()), "observer failed 1");
      }
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(observer->received.size(), 1u);
    // The same loop can be run again after an exception, and it delivers what was left in the
    // order of arrival.
    runFor(1.0);
    ASSERT_EQ(observer->received.size(), 3u);
    EXPECT_EQ(text(observer->received[1]->object()), "two");
    EXPECT_EQ(text(observer->received[2]->object()), "three");
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(RunLoopTest, EachBatchRunsInItsOwnPool) {
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    RefPtr<VxString> kept;
    // The string has one reference owed to the current pool and one held by "kept". Once the
    // batch's pool has drained, only the latter remains, so the count is 1; a string left in an
    // outer pool would show 2.
    observer->onNotification = [&](VxNotification*) { kept = VxString::stringWithUTF8String("temporary"); };
    vxtest::arriveFromBus(note("Plan"));
    // The date is owned here and the loop called directly because runFor would add a pool around
    // the run; that pool would release the string too, and the test would pass without a pool per
    // batch.
    RefPtr<VxDate> until = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(1.0));
    VxRunLoop::currentRunLoop()->runUntilDate(until.get());
    // Released by the batch's pool, not left in the thread's outer one.
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->retainCount(), 1u);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
  });
}

TEST_F(RunLoopTest, EmptyUserInfoReadsAsNone) {
  vx::AutoreleasePoolScope inner;
  RefPtr<VxDictionary> empty = adopt(VxDictionary::alloc()->init());
  // An empty dictionary comes back as null, so a reader needs only one check for a notification
  // without details.
  EXPECT_EQ(note("Plan", nullptr, empty.get())->userInfo(), nullptr);
  VxString* key = VXSTR("k");
  VxObject* value = VXSTR("v");
  RefPtr<VxDictionary> one = adopt(VxDictionary::alloc()->initWithObjects(&value, &key, 1));
  // A dictionary with an entry comes back as the very same object: the pointers are compared, not
  // the contents.
  EXPECT_EQ(note("Plan", nullptr, one.get())->userInfo(), one.get());
  EXPECT_EQ(note("Plan")->object(), nullptr);
}

// No bus: the loop runs on the clock alone, says so once, and tries again
// at deadlines of its wait: 0.25, 0.75, 1.75, 3.75, 7.75 and 11.75 s after
// the start (0.25 s doubling to 4 s), beside the ends of the three slices.
TEST_F(RunLoopTest, WithoutABusRunsOnTheClockAloneAndSaysSoOnce) {
  onFreshThread([&] {
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    const double start = clock.now();
    // The pauses between tries carry over from one run to the next: the try at 7.75 s falls in the
    // second slice, 4 s after the one at 3.75 s in the first.
    for (int slice = 0; slice < 3; ++slice) runFor(4.0);
    EXPECT_EQ(clock.now(), start + 12.0);
    // Six deadlines for new tries and three slice ends make nine waits.
    EXPECT_EQ(clock.waits(), 9);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    EXPECT_EQ(vxtest::consoleMessages(log.finish()),
              (std::vector<std::string>{"session bus not available: unix:path=/nonexistent/vexbase-test/bus: No "
                                        "such file or directory; notifications resume when it is back"}));
  });
}

// Each row: where a termination request comes from and when. The run
// returns right after it (the deliveries of the batch under way done, the
// next batch not begun), and every later run returns at once.
struct TerminationRow {
  const char* name;
  bool watch;       // VxWatchTerminationSignals first
  bool inDelivery;  // asked by an observer, else by a scheduled action
  int signal;       // raised (0: VxRequestTermination)
};

// GoogleTest finds this by argument lookup and shows the row's name in its messages in place of
// the raw bytes of the struct.
void PrintTo(const TerminationRow& row, std::ostream* os) { *os << row.name; }

class TerminationTest : public RunLoopTest, public ::testing::WithParamInterface<TerminationRow> {
 protected:
  // A request outlasts the run it ends, so each row needs a scope of its own in order to start
  // without one.
  vxtest::TerminationScope termination;
};

TEST_P(TerminationTest, EndsTheRunRightAfterTheRequest) {
  const TerminationRow& row = GetParam();
  onFreshThread([&] {
    if (row.watch) {
      ASSERT_TRUE(VxWatchTerminationSignals());
    }
    RefPtr<Recorder> observer = Recorder::make();
    centre()->addObserver(observer.get(), Recorder::selector(), VXSTR("Plan"), nullptr);
    const double start = clock.now();
    auto ask = [&] {
      // raise returns only after the handler has run on this thread, so in both branches the
      // request is in place when ask returns.
      if (row.signal != 0) {
        raise(row.signal);
      } else {
        VxRequestTermination();
      }
    };
    RefPtr<VxNotification> first(note("Plan", "first"));
    RefPtr<VxNotification> second(note("Plan", "second"));
    RefPtr<VxNotification> later(note("Plan", "later"));
    // Two actions are due at the same moment, and "later" arrives from the second. In the rows
    // where the first action asks, the request is thus made before "later" is even queued, yet all
    // three are still delivered.
    clock.schedule(start + 1.5, [&] {
      vxtest::arriveFromBus(first.get());
      vxtest::arriveFromBus(second.get());
      if (!row.inDelivery) ask();
    });
    clock.schedule(start + 1.5, [&] { vxtest::arriveFromBus(later.get()); });
    observer->onNotification = [&](VxNotification* n) {
      if (row.inDelivery && text(n->object()) == "first") ask();
    };
    runFor(4.0);
    EXPECT_EQ(clock.now(), start + 1.5);
    EXPECT_TRUE(VxTerminationRequested());
    // The signal is 0 when the request came through VxRequestTermination, as it is in those rows.
    EXPECT_EQ(VxTerminationSignal(), row.signal);
    // What arrived at that moment was one batch, delivered whole; nothing
    // after it.
    ASSERT_EQ(observer->received.size(), 3u);
    EXPECT_EQ(text(observer->received[1]->object()), "second");
    // A further run must neither move the clock nor add a wait, because the request still stands.
    const int waits = clock.waits();
    runFor(4.0);
    EXPECT_EQ(clock.now(), start + 1.5);
    EXPECT_EQ(clock.waits(), waits);
    centre()->removeObserver(observer.get(), nullptr, nullptr);
    if (row.signal != 0) {
      // The first signal asked; the next one would end the process.
      struct sigaction now {};
      // With a null new action the call only reads the current one.
      sigaction(row.signal, nullptr, &now);
      EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
  });
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores. Rows that raise a signal must also set the watch, since the default action of
// SIGTERM and SIGINT ends the process.
INSTANTIATE_TEST_SUITE_P(Rows, TerminationTest,
                         ::testing::Values(TerminationRow{"FromAnObserver", false, true, 0},
                                           TerminationRow{"FromAnActionWithoutTheWatch", false, false, 0},
                                           TerminationRow{"FromAnActionWithTheWatch", true, false, 0},
                                           TerminationRow{"SigtermInADelivery", true, true, SIGTERM},
                                           TerminationRow{"Sigint", true, false, SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLoopTest, ARequestMadeBeforeTheRunEndsItWithoutAWait) {
  // Declared outside the thread, so it is there before the request is made and goes only after the
  // thread has been joined.
  vxtest::TerminationScope termination;
  onFreshThread([&] {
    VxRequestTermination();
    const double start = clock.now();
    runFor(4.0);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(clock.waits(), 0);
    EXPECT_EQ(VxTerminationSignal(), 0);
  });
}

// On the real clock: a signal or another thread's request wakes a run that
// waits, however far its date.
TEST(TerminationRealTimeTest, WakesARunThatWaits) {
  // 0 stands for a direct request from the other thread, as in the rows above.
  for (int signal : {0, SIGTERM}) {
    SCOPED_TRACE(signal);
    vxtest::TerminationScope termination;
    ASSERT_TRUE(VxWatchTerminationSignals());
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vexbase-test/bus", 1);
    onFreshThread([&] {
      vxtest::CaptureFd log(2);
      const pid_t process = getpid();
      std::thread asker([&] {
        // Gives the run time to settle into its wait before the request comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (signal != 0) {
          // The signal goes to the process, so any thread that does not block it may handle it;
          // raise would keep it on the asking thread.
          kill(process, signal);
        } else {
          VxRequestTermination();
        }
      });
      const auto before = std::chrono::steady_clock::now();
      runFor(60.0);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      asker.join();
      // The bound is loose for slow machines, yet far below the 60 s that an unwoken run would
      // take.
      EXPECT_LT(took, 10.0);
      EXPECT_EQ(VxTerminationSignal(), signal);
    });
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

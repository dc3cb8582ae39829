// The connection's state on the driven clock, without a bus: each row is a
// sequence of what the bus and the clock did, and what the state and the
// console log show after it. The wiring to sd-bus is BusTest's.
#include "services/runloop/BusConnection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vexbase/Vexbase.h"
#include "vxtest/CaptureFd.h"
#include "vxtest/ConsoleLog.h"
#include "vxtest/DrivenClock.h"

namespace {

using vx::notify::BusConnection;
using State = BusConnection::State;

// start() uses this address unless given another, and away() writes it into the expected line, so
// a row that starts with a different address has to spell its line out.
const char* const kAddress = "unix:path=/run/user/1000/bus";
// These strings are built at run time before main, in the order they stand, and the table below
// copies them while it is built itself. They must stay above it.
const std::string kMissing = "No such file or directory";
const std::string kClosed = "the connection was closed";

// The one console line expected for an outage: the address, then the reason as it was given to
// failed(), or "no answer yet" when the bound passed first.
std::string away(const std::string& reason) {
  return std::string("session bus not available: ") + kAddress + ": " + reason +
         "; notifications resume when it is back";
}
const std::string kBack = "session bus connected again";

// Only Wait and Retry read `seconds`. `text` is the address for Start and the reason for Fail; the
// other kinds ignore both.
struct Step {
  enum Kind { Want, Unwant, Start, Answer, Fail, Unanswered, Wait, Retry } kind;
  double seconds = 0;
  std::string text;
};
Step want() { return {Step::Want, 0, ""}; }
Step unwant() { return {Step::Unwant, 0, ""}; }
Step start(std::string address = kAddress) { return {Step::Start, 0, std::move(address)}; }
Step answer() { return {Step::Answer, 0, ""}; }
Step fail(std::string reason) { return {Step::Fail, 0, std::move(reason)}; }
Step unanswered() { return {Step::Unanswered, 0, ""}; }
// Time passes; then the clock's tick.
Step wait(double seconds) { return {Step::Wait, seconds, ""}; }
// The next try is due `seconds` from now, not before; at that time the
// centre connects again.
Step retryAfter(double seconds) { return {Step::Retry, seconds, ""}; }

// One scenario, run on a fresh clock and connection. `lines` is the whole console output in order,
// and `nextIn` is measured from the clock as the last step left it.
struct Row {
  const char* what;
  std::vector<Step> steps;
  State state;
  std::vector<std::string> lines;
  double nextIn;  // deadline() - now; INFINITY for none
};

// The answer bound is 1 s: after 0.75 s of waiting 0.25 s remain, and once it has passed nothing
// is due, hence INFINITY. Failures in a row give waits of 0.25, 0.5, 1, 2, 4 and 4 s, and an
// answer takes the next one back to 0.25. A failure without observers still counts as a backoff
// step, so the first one after they come waits 0.5.
const Row rows[] = {
    {"no bus at start", {want(), start(), fail(kMissing)}, State::Lost, {away(kMissing)}, 0.25},
    {"a bus that answers within the bound says nothing", {want(), start(), wait(0.9), answer()}, State::Subscribed,
     {}, INFINITY},
    {"the answer bound runs on the clock", {want(), start(), wait(0.75)}, State::Connecting, {}, 0.25},
    {"a slow bus is said away once, kept, and back when it answers",
     {want(), start(), wait(1.0), wait(30.0), answer()}, State::Subscribed, {away("no answer yet"), kBack},
     INFINITY},
    {"a bounded wait without the answer says so at once", {want(), start(), unanswered(), wait(1.0)},
     State::Connecting, {away("no answer yet")}, INFINITY},
    {"a late bus that then fails is not said twice",
     {want(), start(), wait(1.0), fail(kClosed), retryAfter(0.25), answer()}, State::Subscribed,
     {away("no answer yet"), kBack}, INFINITY},
    {"retries back off from 0.25 s doubling to 4 s",
     {want(), start(), fail(kMissing), retryAfter(0.25), fail(kMissing), retryAfter(0.5), fail(kMissing),
      retryAfter(1), fail(kMissing), retryAfter(2), fail(kMissing), retryAfter(4), fail(kMissing), retryAfter(4),
      fail(kMissing)},
     State::Lost, {away(kMissing)}, 4.0},
    {"a bus lost mid-run and back: one line each",
     {want(), start(), answer(), fail(kClosed), retryAfter(0.25), fail("Connection refused"), retryAfter(0.5),
      answer()},
     State::Subscribed, {away(kClosed), kBack}, INFINITY},
    {"a retry that answers late is not said again",
     {want(), start(), answer(), fail(kClosed), retryAfter(0.25), wait(3.0), answer()}, State::Subscribed,
     {away(kClosed), kBack}, INFINITY},
    {"an answer starts the backoff again",
     {want(), start(), fail(kMissing), retryAfter(0.25), fail(kMissing), retryAfter(0.5), answer(), fail(kClosed)},
     State::Lost, {away(kMissing), kBack, away(kClosed)}, 0.25},
    {"each outage is said with its own reason",
     {want(), start(), answer(), fail(kClosed), retryAfter(0.25), answer(), fail("Connection reset by peer")},
     State::Lost, {away(kClosed), kBack, away("Connection reset by peer")}, 0.25},
    {"without observers a failure is silent and not retried", {start(), fail(kMissing), wait(10.0)}, State::Lost,
     {}, INFINITY},
    {"observers after a silent failure: the next failure is said",
     {start(), fail(kMissing), want(), start(), fail("Connection refused")}, State::Lost,
     {away("Connection refused")}, 0.5},
    {"observers gone while connecting: nothing said at the bound", {want(), start(), unwant(), wait(2.0)},
     State::Connecting, {}, INFINITY},
    {"no address at all",
     {want(), start(""), fail("neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set")}, State::Lost,
     {"session bus not available: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set; notifications "
      "resume when it is back"},
     0.25},
};

TEST(BusConnectionTest, EventsGiveTheStateAndTheConsoleLines) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vx::DrivenClock clock;
    vx::AutoreleasePoolScope pool;
    vxtest::CaptureFd log(2);
    BusConnection connection;
    EXPECT_EQ(connection.state(), State::Absent);
    for (const Step& step : row.steps) {
      switch (step.kind) {
        case Step::Want:
          connection.setWanted(true);
          break;
        case Step::Unwant:
          connection.setWanted(false);
          break;
        case Step::Start:
          connection.started(step.text);
          break;
        case Step::Answer: {
          // Read before answered() is called, because the answer itself ends the outage.
          const bool wasAway = connection.away();
          // True exactly when it ends an outage that was said.
          EXPECT_EQ(connection.answered(), wasAway);
          break;
        }
        case Step::Fail:
          connection.failed(step.text);
          // The reason is kept even when no observer is there and nothing is printed.
          EXPECT_EQ(connection.reason(), step.text);
          break;
        case Step::Unanswered:
          connection.unanswered();
          break;
        case Step::Wait:
          clock.advance(step.seconds);
          // Moving the clock calls nothing in the connection; the tick is where it can notice that
          // its bound has passed.
          connection.tick();
          break;
        case Step::Retry:
          EXPECT_DOUBLE_EQ(connection.deadline() - clock.now(), step.seconds);
          // Stops just short of the deadline, for 0.25 s at 0.2475 s, to show that the retry does
          // not come early.
          clock.advance(step.seconds * 0.99);
          connection.tick();
          EXPECT_FALSE(connection.retryDue());
          // Advances by what is left to the connection's own deadline, not by the last hundredth
          // of `seconds`, so that rounding cannot leave the clock just before it.
          clock.advance(connection.deadline() - clock.now());
          ASSERT_TRUE(connection.retryDue());
          // The retry starts the next attempt itself, so a row has no start() after retryAfter().
          // It passes the address the connection kept, which later lines must still name.
          connection.started(connection.address());
          break;
      }
    }
    EXPECT_EQ(connection.state(), row.state);
    if (std::isinf(row.nextIn)) {
      EXPECT_EQ(connection.deadline(), INFINITY);
    } else {
      EXPECT_DOUBLE_EQ(connection.deadline() - clock.now(), row.nextIn);
    }
    // The full list is compared, so a line said twice or out of order fails the row as a missing
    // one does.
    EXPECT_EQ(vxtest::consoleMessages(log.finish()), row.lines);
  }
}

}  // namespace

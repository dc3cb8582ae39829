// The state of a thread's session bus connection, kept apart from the bus
// itself and from delivery: the centre tells it what happened (a connection
// opened, answered or failed) and asks it what to do next (connect now, how
// long the run loop may wait). It writes the console lines about the bus.
// Times are on the platform clock, vx::clock(). Belongs to one thread.
//
//   Absent ──started──▶ Connecting ──answered──▶ Subscribed
//                         ▲      │                    │
//                  started│      │failed        failed│
//                         │      ▼                    │
//                         └──── Lost ◀────────────────┘
//
// Connecting has no time limit of its own (sd-bus's limits on authentication
// and on replies end it as failures): a bus that has not answered Hello and every
// AddMatch within kAnswerBound of connecting is said to be away ("no answer
// yet"), and its connection is still used as soon as it answers, however
// late. Only a failure (refused, closed, an error reply, a protocol or sd-bus
// error) ends a connection. A lost bus is tried again kFirstRetry after the
// failure, then after twice the previous wait, up to kLongestRetry; an answer
// starts the series again.
//
// While the centre has observers ("wanted"), an outage is said once when it
// begins, "session bus not available: ADDRESS: REASON; notifications resume
// when it is back", and once when it ends, "session bus connected again",
// when a connection has answered (its matches in place). A thread with no
// observers only posts: its failures are the post's to say, and it does not
// retry.
#pragma once

#include <cmath>
#include <string>

#include "vexbase/Export.h"

namespace vx::notify {

class VX_VISIBLE_TO_TESTS BusConnection {
 public:
  enum class State { Absent, Connecting, Subscribed, Lost };

  // Seconds on the platform clock.
  static constexpr double kAnswerBound = 1.0;
  static constexpr double kFirstRetry = 0.25;
  static constexpr double kLongestRetry = 4.0;

  State state() const { return state_; }
  // An outage has been said and has not ended yet.
  bool away() const { return away_; }
  // The address of the last connection ("" when the environment names none)
  // and how the last one failed.
  const std::string& address() const { return address_; }
  const std::string& reason() const { return reason_; }
  // How many outages have been said since the connection's state was made;
  // the centre tells its observers of each.
  unsigned outagesSaid() const { return outagesSaid_; }

  // Whether the centre has observers.
  void setWanted(bool wanted) { wanted_ = wanted; }

  // Events.
  // A connection to `address` is being opened; its answer is due within
  // kAnswerBound.
  void started(std::string address);
  // The connection's Hello and every AddMatch have their replies. True when
  // this ends an outage that was said ("session bus connected again").
  bool answered();
  // The connection failed or could not be opened; `reason` says how.
  void failed(std::string reason);
  // A bounded wait for the answer ended without it: said now ("no answer
  // yet") rather than at the next tick.
  void unanswered();
  // Lets the clock act: says a connection away once its answer is overdue.
  void tick();

  // Questions.
  // Wanted, no connection, and (when lost) the wait before the next try is
  // over.
  bool retryDue() const;
  // When tick() or a retry has something to do next, while wanted: the
  // answer bound of an outage not yet said, the time of the next try;
  // INFINITY for none.
  double deadline() const;

 private:
  void sayAway(const std::string& reason);

  State state_ = State::Absent;
  bool wanted_ = false;
  bool away_ = false;
  double answerDue_ = INFINITY;      // Connecting
  double retryAt_ = 0;               // Lost
  double retryWait_ = kFirstRetry;   // after the next failure
  unsigned outagesSaid_ = 0;
  std::string address_;
  std::string reason_;
};

}  // namespace vx::notify

/*
 * Turns bus events into a state and two clock times, from which retryDue() and deadline() tell the
 * caller when to act. The away_ flag is set when an outage is logged and holds until answered()
 * clears it, so further failures in between change the state and the reason but log nothing.
 */
#include "services/runloop/BusConnection.h"

#include <algorithm>
#include <utility>

#include "core/Clock.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"

namespace vx::notify {

void BusConnection::started(std::string address) {
  address_ = std::move(address);
  state_ = State::Connecting;
  answerDue_ = vx::clock().now() + kAnswerBound;
}

bool BusConnection::answered() {
  // Only a connection still being opened can be answered, so a call after failed() leaves the
  // state Lost and the retry wait as it was.
  if (state_ != State::Connecting) return false;
  state_ = State::Subscribed;
  answerDue_ = INFINITY;
  retryWait_ = kFirstRetry;
  if (!away_) return false;
  away_ = false;
  VxLog(VXSTR("session bus connected again"));
  return true;
}

void BusConnection::failed(std::string reason) {
  state_ = State::Lost;
  answerDue_ = INFINITY;
  retryAt_ = vx::clock().now() + retryWait_;
  // Doubled only after retryAt_ is set, so successive failures wait 0.25, 0.5, 1, 2 and then 4
  // seconds each.
  retryWait_ = std::min(retryWait_ * 2, kLongestRetry);
  reason_ = std::move(reason);
  sayAway(reason_);
}

void BusConnection::unanswered() {
  if (state_ == State::Connecting) sayAway("no answer yet");
}

void BusConnection::tick() {
  if (state_ == State::Connecting && vx::clock().now() >= answerDue_) unanswered();
}

bool BusConnection::retryDue() const {
  if (!wanted_) return false;
  return state_ == State::Absent || (state_ == State::Lost && vx::clock().now() >= retryAt_);
}

double BusConnection::deadline() const {
  if (!wanted_) return INFINITY;
  switch (state_) {
    case State::Connecting:
      // Once the outage is said, tick() has nothing left to do here, and an answerDue_ already
      // passed would end the run loop's wait at once, again and again.
      return away_ ? INFINITY : answerDue_;
    case State::Lost:
      return retryAt_;
    case State::Absent:
    case State::Subscribed:
      break;
  }
  return INFINITY;
}

void BusConnection::sayAway(const std::string& reason) {
  if (!wanted_ || away_) return;
  away_ = true;
  ++outagesSaid_;
  if (address_.empty()) {
    VxLog(VXSTR("session bus not available: %s; notifications resume when it is back"), reason.c_str());
  } else {
    VxLog(VXSTR("session bus not available: %s: %s; notifications resume when it is back"), address_.c_str(),
          reason.c_str());
  }
}

}  // namespace vx::notify

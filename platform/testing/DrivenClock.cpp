// A clock that tests drive: time moves only when a run loop waits, straight
// to the next deadline or scheduled action.
#include "vxtest/DrivenClock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/Clock.h"

namespace vx {

struct DrivenClock::State final : Clock {
  struct Action {
    double at;
    uint64_t order;
    std::function<void()> run;
  };

  mutable std::mutex lock;
  double time;
  uint64_t scheduled = 0;
  int waitCount = 0;
  std::vector<Action> actions;
  Clock* previous = nullptr;

  explicit State(double start) : time(start) {}

  double now() override {
    std::lock_guard guard(lock);
    return time;
  }

  int wait(pollfd* fds, std::size_t count, double deadline) override {
    {
      std::lock_guard guard(lock);
      ++waitCount;
    }
    // Real descriptors still count: take what is ready without blocking.
    if (count > 0) {
      int ready;
      do {
        ready = ::poll(fds, count, 0);
      } while (ready < 0 && errno == EINTR);
      if (ready != 0) return ready;
    }

    std::vector<Action> due;
    {
      std::lock_guard guard(lock);
      double next = deadline;
      for (const Action& action : actions) next = std::min(next, action.at);
      // An endless wait with nothing scheduled: nothing will ever happen, so
      // leave time where it is and let the caller decide.
      if (next == INFINITY || std::isnan(next)) return 0;
      if (next > time) time = next;
      // Everything due by now, in time order and then schedule order; what
      // these actions schedule waits for the next wait.
      std::vector<Action> later;
      for (Action& action : actions) (action.at <= time ? due : later).push_back(std::move(action));
      actions = std::move(later);
    }
    std::stable_sort(due.begin(), due.end(), [](const Action& a, const Action& b) {
      return a.at < b.at || (a.at == b.at && a.order < b.order);
    });
    for (Action& action : due) action.run();
    return 0;
  }
};

DrivenClock::DrivenClock(double start) : state_(std::make_unique<State>(start)) {
  state_->previous = &clock();
  installClock(state_.get());
}

DrivenClock::~DrivenClock() {
  installClock(state_->previous);
}

double DrivenClock::now() const { return state_->now(); }

void DrivenClock::advance(double seconds) {
  std::lock_guard guard(state_->lock);
  state_->time += seconds;
}

void DrivenClock::schedule(double at, std::function<void()> action) {
  std::lock_guard guard(state_->lock);
  state_->actions.push_back({at, state_->scheduled++, std::move(action)});
}

void DrivenClock::scheduleAfter(double seconds, std::function<void()> action) {
  std::lock_guard guard(state_->lock);
  state_->actions.push_back({state_->time + seconds, state_->scheduled++, std::move(action)});
}

int DrivenClock::waits() const {
  std::lock_guard guard(state_->lock);
  return state_->waitCount;
}

}  // namespace vx

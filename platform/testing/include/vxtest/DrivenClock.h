// A clock that tests drive. While installed it replaces the platform clock
// for VxDate and VxRunLoop: time stands still except when a run loop waits,
// which moves the clock straight to the earliest of its deadline and the next
// scheduled action, runs that action (which may enqueue notifications with
// vxtest::arriveFromBus) and lets the loop deliver
// as it would after a real wait. Slices thus run instantly.
//
// A wait first polls its descriptors without blocking and returns what is
// ready, so that real descriptors (a bus connection) still work; time moves
// only when none is. An endless wait with nothing scheduled returns 0 at
// once without moving time. Actions that an action schedules for a time
// already reached run at the next wait.
#pragma once

#include <functional>
#include <memory>

namespace vx {

class DrivenClock {
 public:
  // Installs itself for the calling process; time starts at `start` seconds.
  explicit DrivenClock(double start = 1000.0);
  // Restores the real clock.
  ~DrivenClock();
  DrivenClock(const DrivenClock&) = delete;
  DrivenClock& operator=(const DrivenClock&) = delete;

  double now() const;
  // Moves time forward by `seconds` without running anything.
  void advance(double seconds);
  // Runs `action` when the clock reaches `at` (absolute, same scale as now()).
  // Actions at equal times run in the order they were scheduled.
  void schedule(double at, std::function<void()> action);
  // Runs `action` `seconds` from now.
  void scheduleAfter(double seconds, std::function<void()> action);
  // The number of waits the run loop made on this clock.
  int waits() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vx

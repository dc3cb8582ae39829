// The platform clock, private to the platform. Monotonic seconds; the run
// loop's one wait goes through it so that a driven clock can stand in.
#pragma once

#include <poll.h>

#include <cstddef>

#include "vexbase/Export.h"

namespace vx {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a clock that never jumps (CLOCK_MONOTONIC for the real one).
  virtual double now() = 0;
  // Waits until a descriptor in `fds` is ready or the absolute time
  // `deadline` passes; fills revents. Gives the number of ready descriptors,
  // 0 when the deadline came first, -1 (errno set) when poll fails for a
  // reason no wait cures. Retries EINTR with the timeout computed again; a
  // poll short of memory (ENOMEM, EAGAIN) is looked at again after a moment,
  // up to the deadline.
  virtual int wait(pollfd* fds, std::size_t count, double deadline) = 0;
};

// The clock in force: the real one unless a test installed another.
VX_VISIBLE_TO_TESTS Clock& clock();
// For the tests' driven clock; null restores the real one. Only the test
// build of the platform defines it.
VX_VISIBLE_TO_TESTS void installClock(Clock* clock);

// poll's timeout for `deadline` seen at `now`: milliseconds rounded up, never
// negative, capped at INT_MAX; -1 for an infinite deadline. A deadline still
// ahead gives at least 1; a NaN deadline gives 0.
VX_VISIBLE_TO_TESTS int pollTimeoutMs(double deadline, double now);

}  // namespace vx

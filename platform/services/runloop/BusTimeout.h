// sd-bus reports the time of its next timeout as absolute CLOCK_MONOTONIC
// microseconds; the run loop waits on the platform clock, in seconds.
#pragma once

#include <cstdint>

#include "vexbase/Export.h"

namespace vx {

// The deadline on the platform clock for the sd-bus timeout `busUsec`, seen
// while CLOCK_MONOTONIC reads `monotonicUsec` and the platform clock reads
// `clockNow`. UINT64_MAX (no timeout) gives INFINITY; 0 and times already
// passed give `clockNow` (due now); otherwise the time left, rounded up to
// whole milliseconds so that the wait never ends before sd-bus is due.
VX_VISIBLE_TO_TESTS double busTimeoutDeadline(uint64_t busUsec, uint64_t monotonicUsec, double clockNow);

}  // namespace vx

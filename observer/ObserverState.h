// The observer state: what the plan note listener writes and the observation
// loop reads. Plain module-level data, touched only on the one thread that runs
// the observation loop (the handler runs nested inside that loop's
// runUntilDate:), so nothing is locked and nothing is atomic. What the run's
// options add to it is Observation's (Observation.h).
#pragma once

#include "vexbase/Ref.h"

class VxDate;

namespace observer {

// Idle time after the start and after every plan end, in seconds.
inline constexpr double idleTime = 10.0;

// Owned, for as long as the module is loaded. Whoever replaces it releases
// the date it held, exactly once; it never refers to a released date.
extern RefPtr<VxDate> idleDeadline;
// True from the first notification that is not a plan end until a plan end
// has replaced the idle deadline.
extern bool planInProgress;
// Cleared by the observation loop when it decides to stop.
extern bool keepRunning;

}  // namespace observer

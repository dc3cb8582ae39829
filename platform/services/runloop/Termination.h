// The process's termination request, private to the platform: the run loop
// waits on its descriptor beside the bus, so that a request from a signal
// handler or another thread ends a wait at once.
#pragma once

#include "vexbase/Export.h"

namespace vx::termination {

// The descriptor that turns readable once termination is requested; -1
// until VxWatchTerminationSignals has made it. It stays readable: a request
// is never taken back.
int wakeDescriptor();

// Forgets a request (and the signal that made it), for the next test. Only
// the test build of the platform defines it.
VX_VISIBLE_TO_TESTS void clear();

}  // namespace vx::termination

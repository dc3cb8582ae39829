// The process's termination request, private to the platform: the run loop
// waits on its descriptor beside the bus, so that a request from a signal
// handler or another thread ends a wait at once.
#pragma once

namespace vx::termination {

// The descriptor that turns readable once termination is requested; -1
// until VxWatchTerminationSignals has made it. It stays readable: a request
// is never taken back.
int wakeDescriptor();

#if VX_TEST_SEAMS
// Forgets a request (and the signal that made it), for the next test.
void clear();
#endif

}  // namespace vx::termination

// The run loop: per pass, let the sources prepare, wait once on the platform
// clock until a descriptor is ready or the nearest deadline, then read and
// deliver. The sources are the thread's notification centre and, once the
// process watches for termination, the termination request's descriptor.
#include <poll.h>

#include <cerrno>

#include "core/Clock.h"
#include "services/runloop/Termination.h"
#include "services/runloop/ThreadCentre.h"
#include "services/runloop/ThreadServices.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxRunLoop.h"

VX_DEFINE_CLASS(VxRunLoop)

VxRunLoop* VxRunLoop::currentRunLoop() {
  vx::ServicesThreadState* services = vx::servicesThreadState();
  if (services == nullptr) vx::ThreadState::usedAfterTeardown("the run loop");
  if (!services->runLoop) services->runLoop.emplace();
  return &*services->runLoop;
}

void VxRunLoop::runUntilDate(VxDate* date) {
  if (date == nullptr) return;
  const double end = date->clockTime();
  if (!(vx::clock().now() < end) || VxTerminationRequested()) return;

  vx::notify::ThreadCentre& centre = vx::notify::ThreadCentre::current();
  // What was queued before this run (or left by an observer that raised).
  centre.dispatch();
  while (vx::clock().now() < end && !VxTerminationRequested()) {
    pollfd fds[2]{};
    double deadline = end;
    const std::size_t busCount = centre.prepare(&fds[0], &deadline);
    std::size_t count = busCount;
    // Readable once termination is requested; never read here, since a
    // request stays.
    if (const int wake = vx::termination::wakeDescriptor(); wake >= 0) fds[count++] = pollfd{wake, POLLIN, 0};
    const int ready = vx::clock().wait(fds, count, deadline);
    if (ready < 0) {
      // Without a descriptor there is nothing left that could fail.
      if (count == 0) return;
      // The termination descriptor alone: the next pass looks again.
      if (busCount == 0) return;
      // Otherwise a failure that no wait cures (the clock waits out a poll
      // short of memory): the bus descriptor is no use any more.
      centre.waitFailed(errno);
    } else if (busCount > 0) {
      centre.process();
    }
    centre.dispatch();
  }
}

// The run loop: per pass, let the sources prepare, wait once on the platform
// clock until a descriptor is ready or the nearest deadline, then read and
// deliver. The only source is the thread's notification centre.
#include <poll.h>

#include <cerrno>

#include "core/Clock.h"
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
  if (!(vx::clock().now() < end)) return;

  vx::notify::ThreadCentre& centre = vx::notify::ThreadCentre::current();
  // What was queued before this run (or left by an observer that raised).
  centre.dispatch();
  while (vx::clock().now() < end) {
    pollfd fd{};
    double deadline = end;
    const std::size_t count = centre.prepare(&fd, &deadline);
    const int ready = vx::clock().wait(&fd, count, deadline);
    if (ready < 0) {
      // Without a descriptor there is nothing left that could fail.
      if (count == 0) return;
      // A failure that no wait cures (the clock waits out a poll short of
      // memory): the bus descriptor is no use any more.
      centre.waitFailed(errno);
    } else if (count > 0) {
      centre.process();
    }
    centre.dispatch();
  }
}

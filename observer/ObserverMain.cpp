#include "ObserverMain.h"

#include <cstdio>
#include <utility>

#include "ObserverState.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxRunLoop.h"

// The listener and each slice's end date are released on the way out in a
// catch-and-rethrow rather than by a destructor: a release that raised while
// another exception unwinds would end the process through std::terminate,
// where this way the newer exception travels on to the start-up chain.
int32_t observerMain(int32_t, char**) {
  // Before anything waits on the bus: a signal from here on asks the run to
  // end instead of ending the process.
  if (observer::options.follow) VxWatchTerminationSignals();
  VxClass* listenerClass = VxClass::named("TQNoteListener");
  VxObject* listener = vx::send(vx::send(listenerClass, &VxClass::alloc), &VxObject::init);
  try {
    vx::send(std::exchange(observer::idleDeadline, nullptr), &VxObject::release);
    observer::idleDeadline = VxDate::alloc()->initWithTimeIntervalSinceNow(observer::idleTime);

    VxRunLoop* runLoop = VxRunLoop::currentRunLoop();

    while (observer::keepRunning) {
      // A signal (--follow), the last plan end a run asked for (--plans) or
      // a standard output that failed (--json): the run ends at once, not
      // at a slice boundary.
      if (VxTerminationRequested()) {
        observer::keepRunning = false;
        continue;
      }
      // Strictly negative: exactly 0.0 or NaN has not passed.
      bool deadlinePassed = vx::send(observer::idleDeadline, &VxDate::timeIntervalSinceNow) < 0.0;
      if (!observer::options.follow && !observer::planInProgress && deadlinePassed) {
        observer::keepRunning = false;
        continue;
      }
      VxDate* sliceEnd = VxDate::alloc()->initWithTimeIntervalSinceNow(observer::sliceLength);
      try {
        // The JSON events take standard output's place of the dots.
        if (!observer::options.json) vx::writeProgressMark(observer::progressMark);
        vx::send(runLoop, &VxRunLoop::runUntilDate, sliceEnd);
      } catch (...) {
        vx::send(sliceEnd, &VxObject::release);
        throw;
      }
      vx::send(sliceEnd, &VxObject::release);
    }
  } catch (...) {
    // The dots' line ends here too, so that the report of what escaped
    // starts a line of its own on a terminal.
    vx::endProgressLine();
    vx::send(listener, &VxObject::release);
    throw;
  }
  vx::endProgressLine();

  vx::send(listener, &VxObject::release);
  return 0;
}

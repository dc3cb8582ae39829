#include "ObserverMain.h"

#include <cstdio>

#include "Observation.h"
#include "ObserverState.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxRunLoop.h"

namespace {

// Ends the dots' line however the loop ends, before the listener goes, so
// that the report of what escaped starts a line of its own on a terminal.
struct EndProgressLine {
  EndProgressLine() = default;
  EndProgressLine(const EndProgressLine&) = delete;
  EndProgressLine& operator=(const EndProgressLine&) = delete;
  ~EndProgressLine() { vx::endProgressLine(); }
};

void runSlices(const observer::Observation& run) {
  EndProgressLine endLine;
  observer::idleDeadline.clear();
  observer::idleDeadline = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(observer::idleTime));

  VxRunLoop* runLoop = VxRunLoop::currentRunLoop();

  while (observer::keepRunning) {
    // A signal (--follow), the last plan end a run asked for (--plans) or
    // a reporter whose output failed: the run ends at once, not at a slice
    // boundary.
    if (VxTerminationRequested()) {
      observer::keepRunning = false;
      continue;
    }
    // Strictly negative: exactly 0.0 or NaN has not passed.
    bool deadlinePassed = vx::send(observer::idleDeadline.get(), &VxDate::timeIntervalSinceNow) < 0.0;
    if (!run.options().follow && !observer::planInProgress && deadlinePassed) {
      observer::keepRunning = false;
      continue;
    }
    RefPtr<VxDate> sliceEnd = adopt(VxDate::alloc()->initWithTimeIntervalSinceNow(observer::sliceLength));
    vx::releaseAfter(sliceEnd, [&] {
      if (run.printsProgress()) vx::writeProgressMark(observer::progressMark);
      vx::send(runLoop, &VxRunLoop::runUntilDate, sliceEnd.get());
    });
  }
}

}  // namespace

// The listener and each slice's end date are released by vx::releaseAfter,
// not by a handle's destructor: a release that raised while another
// exception unwinds would end the process through std::terminate, where this
// way the newer exception travels on to the start-up chain.
int32_t observerMain(int32_t, char**) {
  const observer::Observation& run = observer::observation();
  // Before anything waits on the bus: a signal from here on asks the run to
  // end instead of ending the process.
  if (run.options().follow) VxWatchTerminationSignals();
  VxClass* listenerClass = VxClass::named("TQNoteListener");
  RefPtr<VxObject> listener = adopt(vx::send(vx::send(listenerClass, &VxClass::alloc), &VxObject::init));
  vx::releaseAfter(listener, [&] {
    observer::HearingTheBus hearing;
    runSlices(run);
  });
  return 0;
}

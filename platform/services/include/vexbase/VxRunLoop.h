#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"

class VxDate;

// A thread's run loop. It waits on its sources (the session bus connection of
// the thread's notification centre) with one poll per wait and a timeout
// computed from the nearest deadline: no busy waiting, no fixed-rate wake-ups.
// Notifications are delivered only inside runUntilDate:, on the loop's own
// thread, in arrival order; each batch of deliveries runs inside a pool of
// its own. An exception that an observer raises leaves runUntilDate: at once;
// notifications not yet delivered stay queued for the next run.
class VX_EXPORT VxRunLoop : public VxObject {
  VX_OBJECT(VxRunLoop, VxObject)

 public:
  // The calling thread's run loop (borrowed; lives as long as the thread).
  static VxRunLoop* currentRunLoop();
  // Runs until `date` is reached (returns at once for a past or null date),
  // or until termination is requested (below), whichever comes first.
  void runUntilDate(VxDate* date);

 protected:
  VxRunLoop() = default;
};

// Termination requests. Once termination is requested, every runUntilDate:
// returns as soon as the deliveries under way are done (at once when none
// is), and returns at once from then on: a request is never taken back. A
// program that stops on a signal watches for one, asks
// VxTerminationRequested() when runUntilDate: has returned, and winds its
// run down.
//
// SIGINT and SIGTERM request termination, instead of ending the process,
// from the call of VxWatchTerminationSignals on; the first of them is the
// request, and a second one ends the process as it would have without the
// watch. The call also makes the descriptor through which a request from a
// signal handler or another thread wakes a run loop that waits; false when
// the descriptor or a handler could not be set up (a request then ends a
// wait only at the wait's own deadline, or not at all without handlers).
VX_EXPORT bool VxWatchTerminationSignals();
// Requests termination from code. Async-signal-safe. The calling thread's
// own run loop sees it before it waits again; another thread's is woken
// once VxWatchTerminationSignals has run.
VX_EXPORT void VxRequestTermination();
VX_EXPORT bool VxTerminationRequested();
// The signal that requested termination; 0 when none did (no request, or
// one from code).
VX_EXPORT int VxTerminationSignal();

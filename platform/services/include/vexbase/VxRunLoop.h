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
  // Runs until `date` is reached (returns at once for a past or null date).
  void runUntilDate(VxDate* date);

 protected:
  VxRunLoop() = default;
};

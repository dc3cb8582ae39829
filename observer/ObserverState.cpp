#include "ObserverState.h"

#include "vexbase/VxDate.h"

namespace observer {

// The date goes with the module, so a finished run leaves no object behind.
RefPtr<VxDate> idleDeadline;
bool planInProgress = false;
bool keepRunning = true;

}  // namespace observer

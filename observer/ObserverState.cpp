#include "ObserverState.h"

#include "vexbase/VxDate.h"

namespace observer {

VxDate* idleDeadline = nullptr;
bool planInProgress = false;
bool keepRunning = true;
RunOptions options;
uint64_t planEndsSeen = 0;
bool listened = false;

namespace {
// The state owns its last deadline for as long as the module is loaded; the
// date goes with the module, so a finished run leaves no object behind.
vx::ReleaseOnExit<VxDate> releaseDeadlineOnUnload(idleDeadline);
}  // namespace

}  // namespace observer

#include "ObserverState.h"

namespace observer {

VxDate* idleDeadline = nullptr;
bool planInProgress = false;
bool keepRunning = true;

}  // namespace observer

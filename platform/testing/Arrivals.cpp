/*
 * Puts a notification on the current ThreadCentre's queue and, as a separate step, dispatches that
 * queue.
 */
#include "vxtest/Arrivals.h"

#include "services/runloop/ThreadCentre.h"

namespace vxtest {

void arriveFromBus(VxNotification* notification) { vx::notify::ThreadCentre::current().enqueue(notification); }

void deliverQueued() { vx::notify::ThreadCentre::current().dispatch(); }

}  // namespace vxtest

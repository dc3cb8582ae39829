// Notifications that arrive as if from the bus, for tests on a driven clock:
// they share every step of delivery but the bus itself.
#pragma once

class VxNotification;

namespace vxtest {

// Queues `notification` (retained) on the calling thread's notification
// centre as if it had just been read from the bus; the next runUntilDate:
// delivers it.
void arriveFromBus(VxNotification* notification);

// Delivers what the calling thread's centre has queued (the bus's arrivals,
// the centre's own notifications such as the one that says the matches are
// in place), as the next runUntilDate: would first, without a wait: the
// clock does not move.
void deliverQueued();

}  // namespace vxtest

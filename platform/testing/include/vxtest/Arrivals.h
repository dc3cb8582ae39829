// Notifications that arrive as if from the bus, for tests on a driven clock:
// they share every step of delivery but the bus itself.
#pragma once

class VxNotification;
class VxString;

namespace vxtest {

// Queues `notification` (retained) on the calling thread's notification
// centre as if it had just been read from the bus; the next runUntilDate:
// delivers it.
void arriveFromBus(VxNotification* notification);

// What the calling thread's centre tells its bus observers
// (VxSessionBusObserver), queued as if the bus had done what it says: the
// next runUntilDate: tells them, in order with the notifications.
enum class BusEvent { Listening, NotAvailable, ConnectedAgain };
// NotAvailable carries `address` and `reason` (either may be null).
void busEventArrives(BusEvent event, VxString* address = nullptr, VxString* reason = nullptr);

// Delivers what the calling thread's centre has queued (the bus's arrivals,
// what the centre tells its bus observers, such as that its matches are
// in place), as the next runUntilDate: would first, without a wait: the
// clock does not move.
void deliverQueued();

}  // namespace vxtest

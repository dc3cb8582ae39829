/*
 * Feeds notifications and bus events into the current ThreadCentre's queue as if the bus had sent
 * them, with dispatch as a separate call.
 */
#include "vxtest/Arrivals.h"

#include "services/runloop/ThreadCentre.h"

namespace vxtest {

void arriveFromBus(VxNotification* notification) { vx::notify::ThreadCentre::current().enqueue(notification); }

void busEventArrives(BusEvent event, VxString* address, VxString* reason) {
  using Centre = vx::notify::ThreadCentre;
  // Any value other than Listening or NotAvailable becomes ConnectedAgain, so a new enumerator
  // needs its own branch here.
  const Centre::BusEvent kind = event == BusEvent::Listening      ? Centre::BusEvent::Listening
                                : event == BusEvent::NotAvailable ? Centre::BusEvent::NotAvailable
                                                                  : Centre::BusEvent::ConnectedAgain;
  Centre::current().enqueueBusEvent(kind, address, reason);
}

void deliverQueued() { vx::notify::ThreadCentre::current().dispatch(); }

}  // namespace vxtest

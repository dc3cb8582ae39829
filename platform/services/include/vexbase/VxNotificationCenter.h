// Distributed notifications: one notification is one D-Bus signal on the
// user's session bus (path /org/vexbase/DistributedNotificationCenter,
// interface org.vexbase.DistributedNotificationCenter, member Notification,
// body "sasa{sv}": name, no object or one, user info).
#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"

namespace vx::notify {
class ThreadCentre;
}

class VX_EXPORT VxNotification : public VxObject {
  VX_OBJECT(VxNotification, VxObject)

 public:
  // Autoreleased.
  static VxNotification* notificationWithName(VxString* name, VxString* object, VxDictionary* userInfo);
  VxNotification* initWithName(VxString* name, VxString* object, VxDictionary* userInfo);
  VxString* name() const;
  VxString* object() const;        // null for a notification without object
  VxDictionary* userInfo() const;  // null for an empty or missing user info
  // The unique bus name (":1.42") of the connection that sent it, set when
  // it is read from the bus; null for a notification made in this process
  // or one whose message names no sender.
  VxString* sender() const;
  RefPtr<VxString> description() const override;

 protected:
  VxNotification() = default;

 private:
  friend class vx::notify::ThreadCentre;
  RefPtr<VxString> name_;
  RefPtr<VxString> object_;
  RefPtr<VxDictionary> userInfo_;
  RefPtr<VxString> sender_;
};

// The centre keeps one bus connection per thread: observers are added on, and
// notified on, the thread that runs the loop. The centre does not own its
// observers; an observer removed inside a delivery gets nothing more, not even
// the rest of the batch being delivered.
//
// No bus, or a bus lost mid-run: the loss is said once on the console log,
// with the address and the reason, and posted to the thread's own observers
// as VxSessionBusNotAvailableNotification; runUntilDate: goes on waiting on
// the clock alone while the centre tries again (after 0.25 s, doubling to
// 4 s); once a new connection has its observers' matches in place, it says
// "session bus connected again" and posts
// VxSessionBusConnectedAgainNotification to the thread's own observers. A
// bus that is slow to answer is not lost: its connection is used as soon as
// it answers. The first time a thread's matches are all in place, its
// observers get VxSessionBusListeningNotification.
class VX_EXPORT VxDistributedNotificationCenter : public VxObject {
  VX_OBJECT(VxDistributedNotificationCenter, VxObject)

 public:
  static VxDistributedNotificationCenter* defaultCenter();

  // `selector` takes one argument, the VxNotification. A null object means any
  // sender with any object. Adds a bus match on arg0 = name.
  void addObserver(VxObject* observer, SEL selector, VxString* name, VxString* object);
  // A null name or object removes the observer's registrations of every name
  // or object.
  void removeObserver(VxObject* observer, VxString* name, VxString* object);
  // Sends the signal; false (with the reason on the console log) when the bus
  // cannot be reached or the user info cannot be sent.
  bool postNotificationName(VxString* name, VxString* object, VxDictionary* userInfo);

 protected:
  VxDistributedNotificationCenter() = default;
};

// The name of the notification that a thread's centre delivers to that
// thread's own observers when its session bus is back after an outage that
// was said on the console log: once the new connection's matches are in
// place, right after "session bus connected again", inside runUntilDate:
// like any other notification, with no object and no user info. It lets an
// observer say what the outage may have cost it (a notification sent while
// the bus was away is lost). It never travels on the bus: observing it adds
// no bus match, and a signal of this name from a peer is dropped, so no peer
// can forge it.
VX_EXPORT VxString* VxSessionBusConnectedAgainNotification();

// The centre's other notifications to the thread's own observers, made and
// guarded as VxSessionBusConnectedAgainNotification is (never on the bus, no
// match, a peer's signal of the name dropped), delivered inside
// runUntilDate: in order with the rest:
//
// VxSessionBusListeningNotification: once per thread, the first time a
// connection has answered and the matches of the thread's observers are in
// place, so that a notification posted by another process from then on is
// heard. No object, no user info. Before VxSessionBusConnectedAgainNotification
// when both come at once (a bus that was away at the start).
VX_EXPORT VxString* VxSessionBusListeningNotification();
// VxSessionBusNotAvailableNotification: each time an outage begins, with the
// console log's line "session bus not available: ...". No object; the user
// info holds, under VxSessionBusReasonKey, why (the reason the line gives:
// "Connection refused", "no answer yet", ...), and under
// VxSessionBusAddressKey the bus's address, absent when the environment
// names none.
VX_EXPORT VxString* VxSessionBusNotAvailableNotification();
VX_EXPORT VxString* VxSessionBusAddressKey();
VX_EXPORT VxString* VxSessionBusReasonKey();

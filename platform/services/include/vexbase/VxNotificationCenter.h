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

// What a thread's centre says of its session bus, to the bus observers that
// asked on that thread (addSessionBusObserver): delivered inside
// runUntilDate:, in order with the notifications, on that thread. It never
// travels on the bus, so no peer can cause one. The centre does not own its
// bus observers; one removed inside a delivery hears nothing more, and what
// one raises leaves runUntilDate: as a notification observer's does.
class VxSessionBusObserver {
 public:
  // Once per thread, the first time a connection has answered and the
  // matches of the thread's observers are in place, so that a notification
  // posted by another process from then on is heard. Before
  // sessionBusConnectedAgain when both come at once (a bus that was away at
  // the start).
  virtual void sessionBusListening() = 0;
  // Each time an outage begins, with the console log's line "session bus
  // not available: ...": `reason` is why (the reason the line gives:
  // "Connection refused", "no answer yet", ...), `address` the bus's
  // address, null when the environment names none. Both borrowed; a text
  // that is not UTF-8 is null, and without a reason there is no address.
  virtual void sessionBusNotAvailable(VxString* address, VxString* reason) = 0;
  // The session bus is back after an outage that was said: once the new
  // connection's matches are in place, right after "session bus connected
  // again". A notification sent while the bus was away is lost; this lets
  // an observer say what the outage may have cost it.
  virtual void sessionBusConnectedAgain() = 0;

 protected:
  ~VxSessionBusObserver() = default;
};

// The centre keeps one bus connection per thread: observers are added on, and
// notified on, the thread that runs the loop. The centre does not own its
// observers; an observer removed inside a delivery gets nothing more, not even
// the rest of the batch being delivered.
//
// No bus, or a bus lost mid-run: the loss is said once on the console log,
// with the address and the reason, and told to the thread's bus observers
// (sessionBusNotAvailable); runUntilDate: goes on waiting on the clock alone
// while the centre tries again (after 0.25 s, doubling to 4 s); once a new
// connection has its observers' matches in place, it says "session bus
// connected again" and tells the bus observers (sessionBusConnectedAgain). A
// bus that is slow to answer is not lost: its connection is used as soon as
// it answers. The first time a thread's matches are all in place, its bus
// observers hear sessionBusListening.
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

  // The calling thread's bus observers. Adding one that is there already,
  // or removing one that is not, does nothing; adding adds no bus match.
  void addSessionBusObserver(VxSessionBusObserver* observer);
  void removeSessionBusObserver(VxSessionBusObserver* observer);

 protected:
  VxDistributedNotificationCenter() = default;
};

// Distributed notifications: one notification is one D-Bus signal on the
// user's session bus (path /org/vexbase/DistributedNotificationCenter,
// interface org.vexbase.DistributedNotificationCenter, member Notification,
// body "sasa{sv}": name, no object or one, user info).
#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxString.h"

class VX_EXPORT VxNotification : public VxObject {
  VX_OBJECT(VxNotification, VxObject)

 public:
  // Autoreleased.
  static VxNotification* notificationWithName(VxString* name, VxString* object, VxDictionary* userInfo);
  VxNotification* initWithName(VxString* name, VxString* object, VxDictionary* userInfo);
  VxString* name() const;
  VxString* object() const;        // null for a notification without object
  VxDictionary* userInfo() const;  // null for an empty or missing user info
  RefPtr<VxString> description() const override;

 protected:
  VxNotification() = default;

 private:
  RefPtr<VxString> name_;
  RefPtr<VxString> object_;
  RefPtr<VxDictionary> userInfo_;
};

// The centre keeps one bus connection per thread: observers are added on, and
// notified on, the thread that runs the loop. The centre does not own its
// observers; an observer removed inside a delivery gets nothing more, not even
// the rest of the batch being delivered.
//
// No bus, or a bus lost mid-run: the loss is said once on the console log and
// runUntilDate: goes on waiting on the clock alone; at a later run the centre
// connects again and restores its observers' matches.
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

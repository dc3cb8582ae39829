// VxNotification and the distributed notification centre's public face; the
// work is done by the calling thread's ThreadCentre.
#include "core/StringInternal.h"
#include "services/runloop/ThreadCentre.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxString.h"

// Holds one notification's name, object and user info, and gives callers a single process-wide
// centre to observe and post through. The centre object keeps no state in this code: each call
// looks up the calling thread's ThreadCentre and passes its arguments on unchanged. Registrations
// therefore belong to the thread that made them.
VX_DEFINE_CLASS(VxNotification)
VX_DEFINE_CLASS(VxDistributedNotificationCenter)

// MARK: VxNotification

VxNotification* VxNotification::notificationWithName(VxString* name, VxString* object, VxDictionary* userInfo) {
  // The caller gets an autoreleased reference; decodeNotification calls initWithName itself
  // because its result is owned.
  return vx::autoreleased(alloc()->initWithName(name, object, userInfo));
}

VxNotification* VxNotification::initWithName(VxString* name, VxString* object, VxDictionary* userInfo) {
  if (super::init() == nullptr) return nullptr;
  name_ = name;
  object_ = object;
  // An empty dictionary is dropped, so userInfo() is null both when none was given and when a
  // received signal's a{sv} has zero entries; readers need only the null check.
  if (userInfo != nullptr && userInfo->count() > 0) userInfo_ = userInfo;
  return this;
}

// The accessors lend the pointer held by the notification's RefPtr, without passing ownership.
VxString* VxNotification::name() const { return name_.get(); }
VxString* VxNotification::object() const { return object_.get(); }
VxDictionary* VxNotification::userInfo() const { return userInfo_.get(); }
VxString* VxNotification::sender() const { return sender_.get(); }

RefPtr<VxString> VxNotification::description() const {
  return vx::formatted(VXSTR("<VxNotification: name = %@; object = %@; userInfo = %@>"), name_.get(), object_.get(),
                   userInfo_.get());
}

// MARK: VxDistributedNotificationCenter

namespace {
// The one centre object of the process; each thread has its own state
// behind it. A constant to the runtime: never freed, never counted.
class DefaultCentre final : public VxDistributedNotificationCenter {
 public:
  DefaultCentre() { makeImmortal(); }
};
}  // namespace

VxDistributedNotificationCenter* VxDistributedNotificationCenter::defaultCenter() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static DefaultCentre* const centre = new DefaultCentre();
  return centre;
}

void VxDistributedNotificationCenter::addObserver(VxObject* observer, SEL selector, VxString* name, VxString* object) {
  vx::notify::ThreadCentre::current().addObserver(observer, selector, name, object);
}

// Must run on the thread that added the observer: from another thread it asks a different
// ThreadCentre, and the registration stays.
void VxDistributedNotificationCenter::removeObserver(VxObject* observer, VxString* name, VxString* object) {
  vx::notify::ThreadCentre::current().removeObserver(observer, name, object);
}

bool VxDistributedNotificationCenter::postNotificationName(VxString* name, VxString* object, VxDictionary* userInfo) {
  return vx::notify::ThreadCentre::current().post(name, object, userInfo);
}

void VxDistributedNotificationCenter::addSessionBusObserver(VxSessionBusObserver* observer) {
  vx::notify::ThreadCentre::current().addSessionBusObserver(observer);
}

// Bound to the calling thread, as removeObserver is.
void VxDistributedNotificationCenter::removeSessionBusObserver(VxSessionBusObserver* observer) {
  vx::notify::ThreadCentre::current().removeSessionBusObserver(observer);
}

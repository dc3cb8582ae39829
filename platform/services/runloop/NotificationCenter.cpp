// VxNotification and the distributed notification centre's public face; the
// work is done by the calling thread's ThreadCentre.
#include "services/runloop/ThreadCentre.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxString.h"

VX_DEFINE_CLASS(VxNotification)
VX_DEFINE_CLASS(VxDistributedNotificationCenter)

// MARK: VxNotification

VxNotification* VxNotification::notificationWithName(VxString* name, VxString* object, VxDictionary* userInfo) {
  VxNotification* notification = alloc()->initWithName(name, object, userInfo);
  return notification ? static_cast<VxNotification*>(notification->autorelease()) : nullptr;
}

VxNotification* VxNotification::initWithName(VxString* name, VxString* object, VxDictionary* userInfo) {
  if (super::init() == nullptr) return nullptr;
  name_ = static_cast<VxString*>(vx::send(name, &VxObject::retain));
  object_ = static_cast<VxString*>(vx::send(object, &VxObject::retain));
  if (userInfo != nullptr && userInfo->count() > 0) userInfo_ = static_cast<VxDictionary*>(userInfo->retain());
  return this;
}

VxString* VxNotification::name() const { return name_; }
VxString* VxNotification::object() const { return object_; }
VxDictionary* VxNotification::userInfo() const { return userInfo_; }

namespace {
RefPtr<VxString> formatted(VxString* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  RefPtr<VxString> text = adopt(VxString::alloc()->initWithFormat(format, arguments));
  va_end(arguments);
  return text;
}
}  // namespace

RefPtr<VxString> VxNotification::description() const {
  return formatted(VXSTR("<VxNotification: name = %@; object = %@; userInfo = %@>"), name_, object_, userInfo_);
}

void VxNotification::dealloc() {
  vx::send(name_, &VxObject::release);
  vx::send(object_, &VxObject::release);
  vx::send(userInfo_, &VxObject::release);
  super::dealloc();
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
  static DefaultCentre* const centre = new DefaultCentre();
  return centre;
}

void VxDistributedNotificationCenter::addObserver(VxObject* observer, SEL selector, VxString* name, VxString* object) {
  vx::notify::ThreadCentre::current().addObserver(observer, selector, name, object);
}

void VxDistributedNotificationCenter::removeObserver(VxObject* observer, VxString* name, VxString* object) {
  vx::notify::ThreadCentre::current().removeObserver(observer, name, object);
}

bool VxDistributedNotificationCenter::postNotificationName(VxString* name, VxString* object, VxDictionary* userInfo) {
  return vx::notify::ThreadCentre::current().post(name, object, userInfo);
}

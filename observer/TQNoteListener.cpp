#include "TQNoteListener.h"

#include <utility>

#include "EngineValues.h"
#include "ObserverState.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxString.h"

VX_DEFINE_CLASS(TQNoteListener)

namespace {

constexpr const char* handlerSelector = "corvPlanChangedNotification:";
constexpr const char* busBackSelector = "sessionBusConnectedAgain:";

// Writes one line per element of the user-info value under `key`. A missing
// user info or key walks as empty; so does a value that is not a collection
// (the platform walks any other object as empty).
void logEach(VxDictionary* userInfo, VxString* key, VxString* format) {
  VxObject* values = vx::send(userInfo, &VxDictionary::objectForKey, key);
  if (values == nullptr) return;
  values->forEachElement([format](VxObject* element) { VxLog(format, element); });
}

void replaceIdleDeadline() {
  // Retained: owned by the observer state from here on.
  VxDate* next = vx::retained(VxDate::dateWithTimeIntervalSinceNow(observer::idleTime));
  VxDate* previous = std::exchange(observer::idleDeadline, next);
  vx::send(previous, &VxObject::release);
  observer::planInProgress = false;
}

VxClass* registerListenerClass() {
  VxClass* cls = TQNoteListener::classObject();
  cls->addMethod(vx::selector(handlerSelector), [](VxObject* self, VxObject* argument) {
    static_cast<TQNoteListener*>(self)->corvPlanChangedNotification(static_cast<VxNotification*>(argument));
  });
  cls->addMethod(vx::selector(busBackSelector), [](VxObject* self, VxObject* argument) {
    static_cast<TQNoteListener*>(self)->sessionBusConnectedAgain(static_cast<VxNotification*>(argument));
  });
  return cls;
}

}  // namespace

// The class under its own name, for whoever loads the module.
extern "C" __attribute__((visibility("default"))) VxClass* const tqNoteListenerExport __asm__("TQNoteListener") =
    registerListenerClass();

TQNoteListener* TQNoteListener::init() {
  if (super::init() == nullptr) return nullptr;
  if (VxString* name = observer::planChangedNotificationName()) {
    VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
    centre->addObserver(this, vx::selector(handlerSelector), name, nullptr);
    centre->addObserver(this, vx::selector(busBackSelector), VxSessionBusConnectedAgainNotification(), nullptr);
  }
  return this;
}

void TQNoteListener::corvPlanChangedNotification(VxNotification* notification) {
  const observer::EngineLibrary engine;
  VxString* object = vx::send(notification, &VxNotification::object);

  if (vx::send(engine.planPullingObject(), &VxString::isEqualToString, object)) {
    VxLog(VXSTR("New Sync Plan Started"));
    VxLog(VXSTR("Following Clients are involved in this Sync:"));
    VxDictionary* userInfo = vx::send(notification, &VxNotification::userInfo);
    logEach(userInfo, VXSTR("CorvPlanClientIdentifiers"), VXSTR("     %@"));
    VxLog(VXSTR("%@"), static_cast<VxObject*>(nullptr));
    VxLog(VXSTR("Following Entities are being synced:"));
    logEach(userInfo, VXSTR("CorvPlanEntityNames"), VXSTR("    %@"));
  }

  if (!vx::send(engine.planEndedObject(), &VxString::isEqualToString, object)) {
    observer::planInProgress = true;
    return;
  }

  VxLog(VXSTR("Sync Plan Ended"));
  try {
    replaceIdleDeadline();
  } catch (VxException*) {
    // Discarded: the platform autoreleased it. The flag keeps its value, so
    // the tool waits for a later plan end.
  }
}

void TQNoteListener::sessionBusConnectedAgain(VxNotification*) {
  // Plan notifications sent while the bus was away are gone; the one that
  // would have ended this plan may be among them.
  if (observer::planInProgress) {
    VxLog(VXSTR("a plan was in progress while the session bus was away; its end may have been missed, so the tool "
                "keeps running until a later plan end"));
  }
}

void TQNoteListener::dealloc() {
  VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
  centre->removeObserver(this, observer::planChangedNotificationName(), nullptr);
  centre->removeObserver(this, VxSessionBusConnectedAgainNotification(), nullptr);
  super::dealloc();
}

#include "TQNoteListener.h"

#include <utility>

#include "EngineValues.h"
#include "Observation.h"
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

// Writes one line per element of the user-info value under `key`. A missing
// user info or key walks as empty; so does a value that is not a collection
// (the platform walks any other object as empty). With `texts`, also gives
// each element's text as its line shows it, or none where the value is
// missing or not a collection.
void logEach(VxDictionary* userInfo, VxString* key, VxString* format, observer::Texts* texts) {
  VxObject* values = vx::send(userInfo, &VxDictionary::objectForKey, key);
  const bool collection = values != nullptr && (values->isKindOfClass(VxArray::classObject()) ||
                                                values->isKindOfClass(VxDictionary::classObject()));
  if (texts != nullptr && collection) texts->emplace();
  if (values == nullptr) return;
  values->forEachElement([format, texts, collection](VxObject* element) {
    VxLog(format, element);
    if (texts == nullptr || !collection) return;
    // As "%@" renders it: a string's own text, else its description.
    if (element == nullptr) {
      (*texts)->push_back("(null)");
      return;
    }
    if (element->vxClass() == VxString::classObject()) {
      (*texts)->push_back(observer::utf8(static_cast<VxString*>(element)));
      return;
    }
    RefPtr<VxString> description = element->description();
    (*texts)->push_back(description ? observer::utf8(description.get()) : std::string("(null)"));
  });
}

// New date, retained so that the observer state owns it; made the deadline;
// the previous one released. A release that raises leaves the new date in
// place and the previous one unreleased (its handle is empty first), and
// the flag as it was.
void replaceIdleDeadline() {
  RefPtr<VxDate> next(VxDate::dateWithTimeIntervalSinceNow(observer::idleTime));
  RefPtr<VxDate> previous = std::exchange(observer::idleDeadline, std::move(next));
  previous.clear();
  observer::planInProgress = false;
}

VxClass* registerListenerClass() {
  VxClass* cls = TQNoteListener::classObject();
  cls->addMethod(vx::selector(handlerSelector), [](VxObject* self, VxObject* argument) {
    static_cast<TQNoteListener*>(self)->corvPlanChangedNotification(static_cast<VxNotification*>(argument));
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
    VxDistributedNotificationCenter::defaultCenter()->addObserver(this, vx::selector(handlerSelector), name, nullptr);
  }
  return this;
}

void TQNoteListener::corvPlanChangedNotification(VxNotification* notification) {
  observer::Observation& run = observer::observation();
  // The run has what it came for: what follows is not its to report.
  if (run.planLimitReached()) return;
  const observer::EngineLibrary engine;
  VxString* object = vx::send(notification, &VxNotification::object);

  if (vx::send(engine.planPullingObject(), &VxString::isEqualToString, object)) {
    observer::Texts clients;
    observer::Texts entities;
    VxLog(VXSTR("New Sync Plan Started"));
    VxLog(VXSTR("Following Clients are involved in this Sync:"));
    VxDictionary* userInfo = vx::send(notification, &VxNotification::userInfo);
    logEach(userInfo, VXSTR("CorvPlanClientIdentifiers"), VXSTR("     %@"), run.reports() ? &clients : nullptr);
    VxLog(VXSTR("%@"), static_cast<VxObject*>(nullptr));
    VxLog(VXSTR("Following Entities are being synced:"));
    logEach(userInfo, VXSTR("CorvPlanEntityNames"), VXSTR("    %@"), run.reports() ? &entities : nullptr);
    run.planStarted(vx::send(notification, &VxNotification::sender), clients, entities);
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
  run.planEnded(vx::send(notification, &VxNotification::sender));
}

void TQNoteListener::dealloc() {
  VxDistributedNotificationCenter::defaultCenter()->removeObserver(this, observer::planChangedNotificationName(),
                                                                   nullptr);
  super::dealloc();
}

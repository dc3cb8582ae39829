#include "TQNoteListener.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "EngineValues.h"
#include "JsonEvents.h"
#include "ObserverState.h"
#include "vexbase/VxCollections.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxNotificationCenter.h"
#include "vexbase/VxRunLoop.h"
#include "vexbase/VxServiceManager.h"
#include "vexbase/VxString.h"

VX_DEFINE_CLASS(TQNoteListener)

namespace {

constexpr const char* handlerSelector = "corvPlanChangedNotification:";
constexpr const char* listeningSelector = "sessionBusListening:";
constexpr const char* notAvailableSelector = "sessionBusNotAvailable:";
constexpr const char* busBackSelector = "sessionBusConnectedAgain:";

// When the plan in progress started, on the platform clock, for the
// duration its end reports (--json): the last plan start heard, whoever sent
// it, as a plan end ends the plan in progress whoever sends it; none when
// no start came since the last end.
std::optional<double> planStartedAt;

double clockNow() {
  RefPtr<VxDate> now = adopt(VxDate::alloc()->init());
  return now->clockTime();
}

// UTF-8 of a string's text; a lone surrogate becomes U+FFFD.
std::string utf8(VxString* string) {
  const std::u16string_view characters = string->characters();
  const VxRange whole{0, static_cast<uint32_t>(characters.size())};
  uint32_t size = 0;
  string->getBytes(nullptr, 0, &size, VxUTF8StringEncoding, 0, whole, nullptr);
  std::string text(size, '\0');
  string->getBytes(text.data(), size, &size, VxUTF8StringEncoding, 0, whole, nullptr);
  text.resize(size);
  return text;
}

std::optional<std::string> textOf(VxString* string) {
  if (string == nullptr) return std::nullopt;
  return utf8(string);
}

// Writes one line per element of the user-info value under `key`. A missing
// user info or key walks as empty; so does a value that is not a collection
// (the platform walks any other object as empty). With `texts`, also gives
// each element's text as its line shows it, or none where the value is
// missing or not a collection.
void logEach(VxDictionary* userInfo, VxString* key, VxString* format, observer::json::Texts* texts) {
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
      (*texts)->push_back(utf8(static_cast<VxString*>(element)));
      return;
    }
    RefPtr<VxString> description = element->description();
    (*texts)->push_back(description ? utf8(description.get()) : std::string("(null)"));
  });
}

void replaceIdleDeadline() {
  // Retained: owned by the observer state from here on.
  VxDate* next = vx::retained(VxDate::dateWithTimeIntervalSinceNow(observer::idleTime));
  VxDate* previous = std::exchange(observer::idleDeadline, next);
  vx::send(previous, &VxObject::release);
  observer::planInProgress = false;
}

template <void (TQNoteListener::*method)(VxNotification*)>
void addHandler(VxClass* cls, const char* selector) {
  cls->addMethod(vx::selector(selector), [](VxObject* self, VxObject* argument) {
    (static_cast<TQNoteListener*>(self)->*method)(static_cast<VxNotification*>(argument));
  });
}

VxClass* registerListenerClass() {
  VxClass* cls = TQNoteListener::classObject();
  addHandler<&TQNoteListener::corvPlanChangedNotification>(cls, handlerSelector);
  addHandler<&TQNoteListener::sessionBusListening>(cls, listeningSelector);
  addHandler<&TQNoteListener::sessionBusNotAvailable>(cls, notAvailableSelector);
  addHandler<&TQNoteListener::sessionBusConnectedAgain>(cls, busBackSelector);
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
    centre->addObserver(this, vx::selector(listeningSelector), VxSessionBusListeningNotification(), nullptr);
    centre->addObserver(this, vx::selector(notAvailableSelector), VxSessionBusNotAvailableNotification(), nullptr);
    centre->addObserver(this, vx::selector(busBackSelector), VxSessionBusConnectedAgainNotification(), nullptr);
  }
  return this;
}

void TQNoteListener::corvPlanChangedNotification(VxNotification* notification) {
  // The run has what it came for: what follows is not its to report.
  if (observer::planLimitReached()) return;
  const observer::EngineLibrary engine;
  VxString* object = vx::send(notification, &VxNotification::object);
  const bool json = observer::options.json;

  if (vx::send(engine.planPullingObject(), &VxString::isEqualToString, object)) {
    observer::json::Texts clients;
    observer::json::Texts entities;
    VxLog(VXSTR("New Sync Plan Started"));
    VxLog(VXSTR("Following Clients are involved in this Sync:"));
    VxDictionary* userInfo = vx::send(notification, &VxNotification::userInfo);
    logEach(userInfo, VXSTR("CorvPlanClientIdentifiers"), VXSTR("     %@"), json ? &clients : nullptr);
    VxLog(VXSTR("%@"), static_cast<VxObject*>(nullptr));
    VxLog(VXSTR("Following Entities are being synced:"));
    logEach(userInfo, VXSTR("CorvPlanEntityNames"), VXSTR("    %@"), json ? &entities : nullptr);
    if (json) {
      const std::optional<std::string> sender = textOf(vx::send(notification, &VxNotification::sender));
      planStartedAt = clockNow();
      observer::json::planStart(sender, clients, entities);
    }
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
  ++observer::planEndsSeen;
  if (json) {
    const std::optional<std::string> sender = textOf(vx::send(notification, &VxNotification::sender));
    std::optional<double> took;
    if (planStartedAt) took = clockNow() - *std::exchange(planStartedAt, std::nullopt);
    observer::json::planEnd(sender, took);
  }
  if (observer::planLimitReached()) VxRequestTermination();
}

void TQNoteListener::sessionBusListening(VxNotification*) {
  observer::listened = true;
  char address[256];
  const int told = VxNotifyServiceManager("READY=1", address, sizeof address);
  if (told < 0) {
    VxLog(VXSTR("could not tell the service manager that the tool is ready: NOTIFY_SOCKET=%s: %s"), address,
          std::strerror(-told));
  }
  if (observer::options.json) observer::json::listening();
}

void TQNoteListener::sessionBusNotAvailable(VxNotification* notification) {
  if (!observer::options.json) return;
  VxDictionary* userInfo = vx::send(notification, &VxNotification::userInfo);
  VxObject* address = vx::send(userInfo, &VxDictionary::objectForKey, VxSessionBusAddressKey());
  VxObject* reason = vx::send(userInfo, &VxDictionary::objectForKey, VxSessionBusReasonKey());
  auto asText = [](VxObject* value) -> std::optional<std::string> {
    if (value == nullptr || !value->isKindOfClass(VxString::classObject())) return std::nullopt;
    return utf8(static_cast<VxString*>(value));
  };
  observer::json::busLost(asText(address), asText(reason).value_or(""));
}

void TQNoteListener::sessionBusConnectedAgain(VxNotification*) {
  // Plan notifications sent while the bus was away are gone; the one that
  // would have ended this plan may be among them.
  if (observer::planInProgress) {
    VxLog(VXSTR("a plan was in progress while the session bus was away; its end may have been missed, so the tool "
                "keeps running until a later plan end"));
  }
  if (observer::options.json) observer::json::busBack();
}

void TQNoteListener::dealloc() {
  VxDistributedNotificationCenter* centre = VxDistributedNotificationCenter::defaultCenter();
  centre->removeObserver(this, observer::planChangedNotificationName(), nullptr);
  centre->removeObserver(this, VxSessionBusListeningNotification(), nullptr);
  centre->removeObserver(this, VxSessionBusNotAvailableNotification(), nullptr);
  centre->removeObserver(this, VxSessionBusConnectedAgainNotification(), nullptr);
  super::dealloc();
}

// The sync engine's values, read from the loaded Corvane library at every use.
// The observer never links against the library and keeps no copy: the start-up
// chain's load check is what makes the library present, with every value that
// corvane/Corvane.h lists.
#pragma once

#include "corvane/Corvane.h"
#include "win32/Windows.h"

class VxString;

namespace observer {

// The loaded Corvane library for the length of one use site (one handler
// call, say): looked up once, each string read from it where it is used.
// A library that is not loaded, or a symbol it does not export, reads as a
// null string; every use is null-safe, so a missing engine means no
// registration and no plan ever recognised.
class EngineLibrary {
 public:
  EngineLibrary() : handle_(GetModuleHandleA("Corvane")) {}

  // The string exported under `symbol`, borrowed; null as above.
  VxString* string(const char* symbol) const;

  VxString* string(corvane::Value value) const { return string(corvane::symbolOf(value)); }

  VxString* planChangedNotificationName() const { return string(corvane::Value::PlanChangedNotification); }
  VxString* planPullingObject() const { return string(corvane::Value::PlanPulling); }
  VxString* planEndedObject() const { return string(corvane::Value::PlanEnded); }

 private:
  HMODULE handle_;
};

inline VxString* planChangedNotificationName() { return EngineLibrary().planChangedNotificationName(); }
inline VxString* planPullingObject() { return EngineLibrary().planPullingObject(); }
inline VxString* planEndedObject() { return EngineLibrary().planEndedObject(); }

}  // namespace observer

// The sync engine's values, read from the loaded Corvane library at every use.
// The observer never links against the library and keeps no copy: the start-up
// chain's load check is what makes the library present.
#pragma once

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

  VxString* planChangedNotificationName() const { return string("CorvPlanChangedNotification"); }
  VxString* planPullingObject() const { return string("CorvPlanPullingObject"); }
  VxString* planEndedObject() const { return string("CorvPlanEndedObject"); }

 private:
  HMODULE handle_;
};

inline VxString* planChangedNotificationName() { return EngineLibrary().planChangedNotificationName(); }
inline VxString* planPullingObject() { return EngineLibrary().planPullingObject(); }
inline VxString* planEndedObject() { return EngineLibrary().planEndedObject(); }

}  // namespace observer

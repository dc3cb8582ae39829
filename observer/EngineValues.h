// The sync engine's values, read from the loaded Corvane library at every use.
// The observer never links against the library and keeps no copy: the start-up
// chain's load check is what makes the library present.
#pragma once

class VxString;

namespace observer {

// The engine string exported under `symbol`, borrowed. Null when the Corvane
// library is not loaded or does not export the symbol; every use is null-safe,
// so a missing engine means no registration and no plan ever recognised.
VxString* engineString(const char* symbol);

inline VxString* planChangedNotificationName() { return engineString("CorvPlanChangedNotification"); }
inline VxString* planPullingObject() { return engineString("CorvPlanPullingObject"); }
inline VxString* planEndedObject() { return engineString("CorvPlanEndedObject"); }

}  // namespace observer

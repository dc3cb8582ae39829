// What libCorvane exports: constant strings, as data. The observer never links
// against the library: it reads these through GetProcAddress on the loaded
// library at every use.
#pragma once

#include <cstddef>
#include <iterator>

#include "vexbase/Export.h"

class VxString;

extern "C" {
VX_EXPORT extern VxString* const CorvPlanChangedNotification;
VX_EXPORT extern VxString* const CorvPlanPullingObject;
VX_EXPORT extern VxString* const CorvPlanEndedObject;
}

namespace corvane {

// The engine's values, each named by its symbol in `valueSymbols`.
enum class Value : std::size_t { PlanChangedNotification, PlanPulling, PlanEnded };

// Every value an engine library must export: a data symbol that holds a
// string object. This one list is what LoadLibraryA("Corvane") binds when it
// loads the library (a library that lacks a value, or whose value is null or
// no string, is refused with ERROR_PROC_NOT_FOUND and left unloaded, as the
// Windows loader refuses a DLL without a procedure its importer binds) and
// what the listener reads.
inline constexpr const char* valueSymbols[] = {
    "CorvPlanChangedNotification",
    "CorvPlanPullingObject",
    "CorvPlanEndedObject",
};

static_assert(std::size(valueSymbols) == static_cast<std::size_t>(Value::PlanEnded) + 1);

constexpr const char* symbolOf(Value value) { return valueSymbols[static_cast<std::size_t>(value)]; }

}  // namespace corvane

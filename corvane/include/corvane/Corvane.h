// What libCorvane exports: constant strings, as data. The engine's own header,
// for the library itself and for whoever imports its values. The tool never
// links against the library: the start-up chain loads it by name and binds
// the values (startup/YSMainInternal.cpp), and the observer reads them
// through GetProcAddress on the loaded library at every use.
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
// string object. This one list is what the start-up chain's load of the
// engine binds (a library that lacks a value, or whose value is null or no
// string, is refused with ERROR_PROC_NOT_FOUND and unloaded again, as the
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

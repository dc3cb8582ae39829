// Retains and releases as tests see them, private to the platform. The
// testing library installs the one hook (vxtest/RetainTrace.h); until it
// does, retain and release test one pointer that stays null. Only the test
// build of the platform (VX_TEST_SEAMS) has the hook; in the library that
// ships, note() is empty.
#pragma once

#include <atomic>
#include <cstdint>

#include "vexbase/Export.h"

class VxObject;

namespace vx::trace {

enum class Event : uint8_t { Retain, Release };

// Sees each retain and release of an object that is not a constant, before
// its count changes. It may raise; the step is then not taken.
using Hook = void (*)(VxObject* object, Event event);

#if VX_TEST_SEAMS
extern VX_VISIBLE_TO_TESTS std::atomic<Hook> installedHook;

inline void note(VxObject* object, Event event) {
  if (Hook hook = installedHook.load(std::memory_order_relaxed)) hook(object, event);
}
#else
inline void note(VxObject*, Event) {}
#endif

}  // namespace vx::trace

// The platform's fault switch, private to the platform: a test arms a failure
// of one platform step so that the failure paths of its callers can be
// reached without changing them. The steps are the Windows calls, the two
// initialisers whose failures the start-up chain handles and the clock's
// poll. Only the test build of the platform (VX_TEST_SEAMS, the tests'
// libvexbase.so) has the switch, used through vxtest/Faults.h; in the library
// that ships, a step's check is the constant false and compiles away.
#pragma once

#include <atomic>
#include <cstdint>

#include "vexbase/Export.h"

namespace vx::faults {

enum class Point : uint8_t {
  GetCommandLineW,        // yields null, last error = code
  CommandLineRead,        // the read of the process's arguments fails with errno = code
  CommandLineToArgvW,     // yields null, last error = code
  GetProcessHeap,         // yields null, last error = code
  HeapSetInformation,     // fails, last error = code
  LoadLibraryA,           // yields null, last error = code
  PoolInitRaises,         // VxAutoreleasePool init raises a VxException
  PoolInitRaisesObject,   // ... raises a plain VxObject (not a VxException)
  PoolInitYieldsNull,     // ... yields null without raising
  StringNoCopyInit,       // initWithCharactersNoCopy yields null
  LocalFree,              // never fails; its passes are counted (tests see when the vector is freed)
  Poll,                   // the real clock's poll fails, errno = code
  Count
};

#if VX_TEST_SEAMS

// Set once a test has used the switch.
extern VX_VISIBLE_TO_TESTS std::atomic<bool> inUse;
VX_VISIBLE_TO_TESTS bool shouldFailWhileInUse(Point point, uint32_t* code);

// For the step itself: true when this pass is to fail; *code gets the code.
inline bool shouldFail(Point point, uint32_t* code = nullptr) {
  return inUse.load(std::memory_order_relaxed) && shouldFailWhileInUse(point, code);
}

// The test side. The next `times` passes through `point` fail with `code`
// (-1: every pass).
VX_VISIBLE_TO_TESTS void arm(Point point, uint32_t code = 0, int times = 1);
VX_VISIBLE_TO_TESTS void disarm(Point point);
// Disarms every point and counts passes from zero.
VX_VISIBLE_TO_TESTS void disarmAll();
// How many passes went through `point` since the last disarm, once in use.
VX_VISIBLE_TO_TESTS uint64_t passes(Point point);

// Puts the switch in use and disarms everything when the scope ends.
class Scope {
 public:
  Scope() { disarmAll(); }
  ~Scope() { disarmAll(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

#else

inline constexpr bool shouldFail(Point, uint32_t* = nullptr) { return false; }

#endif

}  // namespace vx::faults

// The platform's fault switch, for tests only: arms a failure of one platform
// step so that the failure paths of its callers can be reached without
// changing them. Production code never arms it; an unarmed switch costs one
// relaxed atomic load per step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::faults {

enum class Point : uint8_t {
  GetCommandLineW,        // yields null, last error = code
  CommandLineToArgvW,     // yields null, last error = code
  GetProcessHeap,         // yields null, last error = code
  HeapSetInformation,     // fails, last error = code
  LoadLibraryA,           // yields null, last error = code
  PoolInitRaises,         // VxAutoreleasePool init raises a VxException
  PoolInitRaisesObject,   // ... raises a plain VxObject (not a VxException)
  PoolInitYieldsNull,     // ... yields null without raising
  StringNoCopyInit,       // initWithCharactersNoCopy yields null
  StringUTF8,             // UTF8String yields null
  Allocation,             // vx::faults::allocate yields null
  LocalFree,              // never fails; its passes are counted (tests see when the vector is freed)
  Count
};

// The next `times` passes through `point` fail with `code` (-1: every pass).
void arm(Point point, uint32_t code = 0, int times = 1);
void disarm(Point point);
void disarmAll();
// For the step itself: true when this pass is to fail; *code gets the code.
bool shouldFail(Point point, uint32_t* code = nullptr);
// How many passes went through `point` since the last disarm (armed or not).
uint64_t passes(Point point);

// malloc, unless the Allocation fault is armed.
void* allocate(std::size_t size);

// Disarms everything when the scope ends.
class Scope {
 public:
  Scope() = default;
  ~Scope() { disarmAll(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace vx::faults

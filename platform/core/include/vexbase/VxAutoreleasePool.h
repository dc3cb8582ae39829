#pragma once

#include "vexbase/Export.h"
#include "vexbase/VxObject.h"

namespace vx {
class AutoreleasePoolScope;
}

// A temporary-object pool. Pools belong to the thread that opened them and
// nest: init makes the new pool the thread's innermost one; autorelease puts
// an object into the innermost pool; drain releases the pool's objects (in
// the order they were added), closes the pool and any pools still open inside
// it, and releases the pool itself.
//
// An autorelease with no pool open is reported once per object on the console
// log; the object is then left alive.
//
// init can fail (through the platform's fault switch in tests): it yields null,
// or raises; vx::AutoreleasePoolScope never fails. A VxException that init raises is not autoreleased, since there is
// no pool to put it in: its one reference belongs to the catcher, which
// releases it once. A plain object that init raises is a constant (a catch
// (...) could not release it): nobody releases it.
class VX_EXPORT VxAutoreleasePool : public VxObject {
  VX_OBJECT(VxAutoreleasePool, VxObject)

 public:
  VxAutoreleasePool* init() override;
  void drain();
  // Adds to the calling thread's innermost pool (what autorelease does).
  static void addObject(VxObject* object);
  // Objects waiting in the calling thread's pools, all of them.
  static uint64_t pendingObjectCount();

 protected:
  VxAutoreleasePool() = default;
  void dealloc() override;

 private:
  friend class vx::AutoreleasePoolScope;
  // Makes the pool the thread's innermost one (init's work, without its
  // fault checks).
  VxAutoreleasePool* open();

  VxAutoreleasePool* outer_ = nullptr;
  void* objects_ = nullptr;
};

namespace vx {
// Opens a pool for a scope and drains it when the scope ends, also by an
// exception.
class VX_EXPORT AutoreleasePoolScope {
 public:
  AutoreleasePoolScope();
  ~AutoreleasePoolScope();
  // Drains the pool now; the scope's end then does nothing. For a handler
  // that must keep an object beyond the pool before the exception moves on.
  void drain();
  AutoreleasePoolScope(const AutoreleasePoolScope&) = delete;
  AutoreleasePoolScope& operator=(const AutoreleasePoolScope&) = delete;

 private:
  VxAutoreleasePool* pool_;
};
}  // namespace vx

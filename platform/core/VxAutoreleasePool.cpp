// Temporary-object pools: a per-thread stack of pools, innermost on top.
#include "vexbase/VxAutoreleasePool.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/Faults.h"
#include "core/ThreadState.h"
#include "vexbase/VxException.h"
#include "vexbase/VxLog.h"
#include "vexbase/VxString.h"

namespace {

// The calling thread's pools (in its record, core/ThreadState.h); null once
// the record is gone.
vx::PoolStack* threadPools() {
  vx::ThreadState* state = vx::ThreadState::current();
  return state != nullptr ? &state->pools : nullptr;
}

using ObjectList = std::vector<VxObject*>;

// What a failing pool raises when asked for a plain object: nobody can
// release an object caught by catch (...), so it is a constant.
class PoolFailureObject : public VxObject {
 public:
  PoolFailureObject() { makeImmortal(); }
};

VxObject* poolFailureObject() {
  static VxObject* const object = new PoolFailureObject();
  return object;
}

void reportMissingPool(VxObject* object) {
  // The log line may itself autorelease; such nested reports are dropped.
  // After the thread's teardown there is nothing to mark that in: the report
  // goes out unguarded, since the log line itself autoreleases nothing.
  vx::PoolStack* pools = threadPools();
  if (pools != nullptr && pools->reportingMissingPool) return;
  if (pools != nullptr) pools->reportingMissingPool = true;
  // Class name and address only: the object's own description could be what
  // is broken.
  char who[256];
  snprintf(who, sizeof who, "<%s: %p>", object->vxClass()->name(), static_cast<void*>(object));
  try {
    VxLog(VXSTR("autorelease of %s with no pool in place; the object is left alive"), who);
  } catch (...) {
    // A diagnostic must not turn an autorelease into a throw.
  }
  if (pools != nullptr) pools->reportingMissingPool = false;
}

}  // namespace

VX_DEFINE_CLASS(VxAutoreleasePool)

VxAutoreleasePool* VxAutoreleasePool::init() {
  if (vx::faults::shouldFail(vx::faults::Point::PoolInitRaises)) {
    release();
    // Owned by the catcher (see the header): there is no pool to put it in.
    VxException* failure = VxException::alloc()->initWithName(
        VxInternalInconsistencyException(), VXSTR("the autorelease pool could not be created"), nullptr);
    failure->raise();
  }
  if (vx::faults::shouldFail(vx::faults::Point::PoolInitRaisesObject)) {
    release();
    vx::raise(poolFailureObject());
  }
  if (vx::faults::shouldFail(vx::faults::Point::PoolInitYieldsNull)) {
    release();
    return nullptr;
  }
  return open();
}

VxAutoreleasePool* VxAutoreleasePool::open() {
  vx::PoolStack* pools = threadPools();
  if (pools == nullptr) vx::ThreadState::usedAfterTeardown("an autorelease pool");
  objects_ = new ObjectList();
  outer_ = pools->innermost;
  pools->innermost = this;
  return this;
}

void VxAutoreleasePool::addObject(VxObject* object) {
  if (object == nullptr) return;
  vx::PoolStack* pools = threadPools();
  VxAutoreleasePool* pool = pools != nullptr ? pools->innermost : nullptr;
  if (pool == nullptr) {
    reportMissingPool(object);
    return;
  }
  static_cast<ObjectList*>(pool->objects_)->push_back(object);
  ++pools->pending;
}

uint64_t VxAutoreleasePool::pendingObjectCount() {
  vx::PoolStack* pools = threadPools();
  return pools != nullptr ? pools->pending : 0;
}

void VxAutoreleasePool::drain() {
  vx::PoolStack* stack = threadPools();
  bool open = false;
  for (VxAutoreleasePool* p = stack != nullptr ? stack->innermost : nullptr; p != nullptr; p = p->outer_) {
    if (p == this) {
      open = true;
      break;
    }
  }
  if (!open) {
    VxException::raise(VxInternalInconsistencyException(),
                       VXSTR("drain of an autorelease pool that is not open on this thread"));
  }
  // Inner pools first: they hold the newest objects. Objects released here
  // may autorelease more into this pool (index, do not iterate), and a
  // dealloc that leaves a pool open gets it closed before the next release.
  // Each entry is cleared before its release, so a drain that an exception
  // cut short never releases an object twice.
  auto* objects = static_cast<ObjectList*>(objects_);
  vx::PoolStack& pools = *stack;
  for (size_t i = 0;; ++i) {
    while (pools.innermost != this) pools.innermost->drain();
    if (i == objects->size()) break;
    VxObject* object = std::exchange((*objects)[i], nullptr);
    if (object == nullptr) continue;
    --pools.pending;
    object->release();
  }
  pools.innermost = outer_;
  outer_ = nullptr;
  delete objects;
  objects_ = nullptr;
  release();
}

void VxAutoreleasePool::dealloc() {
  // Released without a drain: an open pool still drains (drain's own release
  // does nothing while dealloc runs).
  if (objects_ != nullptr) drain();
  super::dealloc();
}

namespace vx {

// Opens without init's fault checks: scopes are the platform's own pools
// (one per delivery batch, say), not the start-up chain's.
AutoreleasePoolScope::AutoreleasePoolScope() : pool_(VxAutoreleasePool::alloc()->open()) {}

AutoreleasePoolScope::~AutoreleasePoolScope() { drain(); }

void AutoreleasePoolScope::drain() {
  if (VxAutoreleasePool* pool = std::exchange(pool_, nullptr)) pool->drain();
}

}  // namespace vx

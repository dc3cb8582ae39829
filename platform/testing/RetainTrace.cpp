/*
 * Lets tests watch retains and releases, and make a chosen release raise. One hook, dispatch(), is
 * installed for the process and stays; for an event it first notes a RetainLogObject, then raises
 * if the object is pending, then runs the active trace's callback. Atomic flags let it skip both
 * locks when nothing is pending or traced.
 */
#include "vxtest/RetainTrace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "vexbase/VxException.h"
#include "vxtest/RetainLog.h"

namespace vxtest {

namespace {

// The active trace's callback. Each call holds a reference, so that a trace
// ending on one thread never frees a callback another thread is running.
std::mutex traceLock;
std::shared_ptr<RetainTrace::Callback>& activeTrace() {
  // Never freed, so that releases during static destruction still find it.
  static auto* const trace = new std::shared_ptr<RetainTrace::Callback>();
  return *trace;
}
std::atomic<bool> traceActive{false};

// Objects whose next release raises, each with what it raises; the count
// spares every other release the lock.
std::mutex pendingLock;
std::atomic<int> pendingCount{0};
std::unordered_map<VxObject*, VxObject*>& pendingRaises() {
  static auto* const pending = new std::unordered_map<VxObject*, VxObject*>();
  return *pending;
}

// Retains and releases made inside dispatch() on the same thread pass unseen, which prevents
// endless recursion.
thread_local bool inHook = false;

void dispatch(VxObject* object, vx::trace::Event event) {
  if (inHook) return;
  struct Nested {
    Nested() { inHook = true; }
    ~Nested() { inHook = false; }
  } nested;
  if (object->isKindOfClass(RetainLogObject::classObject())) {
    static_cast<RetainLogObject*>(object)->note(event);
  }
  if (event == vx::trace::Event::Release && pendingCount.load(std::memory_order_acquire) > 0) {
    VxObject* raised = nullptr;
    {
      std::lock_guard guard(pendingLock);
      auto found = pendingRaises().find(object);
      if (found != pendingRaises().end()) {
        raised = found->second;
        pendingRaises().erase(found);
        pendingCount.fetch_sub(1, std::memory_order_release);
      }
    }
    // The entry is gone and the lock free by now, so the object's next release passes unless it is
    // named again.
    if (raised != nullptr) vx::raise(raised);
  }
  if (traceActive.load(std::memory_order_acquire)) {
    std::shared_ptr<RetainTrace::Callback> callback;
    {
      std::lock_guard guard(traceLock);
      callback = activeTrace();
    }
    if (callback) (*callback)(object, event);
  }
}

}  // namespace

void installRetainHook() { vx::trace::installedHook.store(dispatch, std::memory_order_release); }

RetainTrace::RetainTrace(Callback callback) {
  installRetainHook();
  std::lock_guard guard(traceLock);
  // There is one slot: a new trace replaces the callback before it.
  activeTrace() = std::make_shared<Callback>(std::move(callback));
  traceActive.store(true, std::memory_order_release);
}

RetainTrace::~RetainTrace() {
  std::lock_guard guard(traceLock);
  traceActive.store(false, std::memory_order_release);
  activeTrace().reset();
}

void raiseOnNextRelease(VxObject* object, VxObject* raised) {
  installRetainHook();
  std::lock_guard guard(pendingLock);
  // Counts only new keys: naming a pending object again replaces what it raises and leaves the
  // count unchanged. Neither object is retained here.
  if (pendingRaises().insert_or_assign(object, raised).second) pendingCount.fetch_add(1, std::memory_order_release);
}

}  // namespace vxtest

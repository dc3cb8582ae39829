#include "vxtest/RetainTrace.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "vexbase/VxException.h"
#include "vxtest/RetainLog.h"

namespace vxtest {

namespace {

std::atomic<RetainTrace::Callback*> activeTrace{nullptr};

// Objects whose next release raises, each with what it raises.
std::mutex pendingLock;
std::unordered_map<VxObject*, VxObject*>& pendingRaises() {
  static auto* const pending = new std::unordered_map<VxObject*, VxObject*>();
  return *pending;
}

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
  if (event == vx::trace::Event::Release) {
    VxObject* raised = nullptr;
    {
      std::lock_guard guard(pendingLock);
      auto found = pendingRaises().find(object);
      if (found != pendingRaises().end()) {
        raised = found->second;
        pendingRaises().erase(found);
      }
    }
    if (raised != nullptr) vx::raise(raised);
  }
  if (RetainTrace::Callback* callback = activeTrace.load(std::memory_order_acquire)) (*callback)(object, event);
}

}  // namespace

void installRetainHook() { vx::trace::installedHook.store(dispatch, std::memory_order_release); }

RetainTrace::RetainTrace(Callback callback) {
  installRetainHook();
  activeTrace.store(new Callback(std::move(callback)), std::memory_order_release);
}

RetainTrace::~RetainTrace() { delete activeTrace.exchange(nullptr, std::memory_order_acq_rel); }

void raiseOnNextRelease(VxObject* object, VxObject* raised) {
  installRetainHook();
  std::lock_guard guard(pendingLock);
  pendingRaises()[object] = raised;
}

}  // namespace vxtest

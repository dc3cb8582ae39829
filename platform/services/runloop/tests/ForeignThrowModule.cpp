// The other object of the runtime probe (ForeignThrowProbe.cpp), a module of
// its own: observers that throw through the platform's run loop (a platform
// exception, and std::bad_alloc while malloc fails, so that it comes from the
// C++ runtime's emergency pool), a rethrow with throw; of what the probe
// caught, what std::uncaught_exceptions() says here while the probe unwinds,
// and an exception_ptr made here.
#include <exception>
#include <new>

#include "vexbase/Vexbase.h"

namespace {

class ForeignObserver : public VxObject {
  VX_OBJECT(ForeignObserver, VxObject)

 protected:
  ForeignObserver() = default;
};

void (*failNextMalloc)() = nullptr;

}  // namespace

VX_DEFINE_CLASS(ForeignObserver)

// The probe hands over what makes the process's next malloc fail.
extern "C" VX_EXPORT void foreignSetFailNextMalloc(void (*fail)()) { failNextMalloc = fail; }

// planBadAlloc: throws std::bad_alloc from the emergency pool; planRaise:
// raises a VxException named VxInvalidArgumentException.
extern "C" VX_EXPORT void foreignSelectors(SEL* badAlloc, SEL* raise) {
  static const SEL badAllocSelector = [] {
    SEL s = vx::selector("planBadAlloc:");
    ForeignObserver::classObject()->addMethod(s, [](VxObject*, VxObject*) {
      failNextMalloc();
      throw std::bad_alloc();
    });
    return s;
  }();
  static const SEL raiseSelector = [] {
    SEL s = vx::selector("planRaise:");
    ForeignObserver::classObject()->addMethod(s, [](VxObject*, VxObject*) {
      VxException::raise(VxInvalidArgumentException(), VXSTR("raised in the module"));
    });
    return s;
  }();
  *badAlloc = badAllocSelector;
  *raise = raiseSelector;
}

// Called inside the probe's handler: rethrows what the probe caught.
extern "C" VX_EXPORT void foreignRethrow() { throw; }

extern "C" VX_EXPORT int foreignUncaughtExceptions() { return std::uncaught_exceptions(); }

extern "C" VX_EXPORT void foreignCapture(std::exception_ptr* out) {
  try {
    throw std::bad_alloc();
  } catch (...) {
    *out = std::current_exception();
  }
}

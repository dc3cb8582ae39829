// An observer in a shared object of its own (its own C++ runtime, as every
// object of the tool has one): its handler throws std::bad_alloc while malloc
// fails, so the exception comes from this object's emergency pool.
#include "vexbase/Vexbase.h"

namespace {

class ForeignObserver : public VxObject {
  VX_OBJECT(ForeignObserver, VxObject)

 protected:
  ForeignObserver() = default;
};

}  // namespace

VX_DEFINE_CLASS(ForeignObserver)

namespace {
void (*failNextMalloc)() = nullptr;
}  // namespace

// The probe hands over what makes the process's next malloc fail.
extern "C" __attribute__((visibility("default"))) void foreignSetFailNextMalloc(void (*fail)()) {
  failNextMalloc = fail;
}

extern "C" __attribute__((visibility("default"))) SEL foreignObserverSelector() {
  static SEL const selector = [] {
    SEL s = vx::selector("planChanged:");
    ForeignObserver::classObject()->addMethod(s, [](VxObject*, VxObject*) {
      failNextMalloc();
      throw std::bad_alloc();
    });
    return s;
  }();
  return selector;
}

#include "ObserverMain.h"

#include <cstdio>
#include <utility>

#include "ObserverState.h"
#include "vexbase/StandardOutput.h"
#include "vexbase/VxDate.h"
#include "vexbase/VxObject.h"
#include "vexbase/VxRunLoop.h"

namespace {

// Releases an owned reference when an exception leaves the scope; the normal
// path hands the reference back with take() and releases it itself, so that
// what that release raises propagates as usual.
class ReleaseOnUnwind {
 public:
  explicit ReleaseOnUnwind(VxObject* object) : object_(object) {}
  ~ReleaseOnUnwind() { vx::send(object_, &VxObject::release); }
  ReleaseOnUnwind(const ReleaseOnUnwind&) = delete;
  ReleaseOnUnwind& operator=(const ReleaseOnUnwind&) = delete;
  VxObject* take() { return std::exchange(object_, nullptr); }

 private:
  VxObject* object_;
};

}  // namespace

int32_t observerMain(int32_t, char**) {
  VxClass* listenerClass = VxClass::named("TQNoteListener");
  ReleaseOnUnwind listener(vx::send(vx::send(listenerClass, &VxClass::alloc), &VxObject::init));

  vx::send(std::exchange(observer::idleDeadline, nullptr), &VxObject::release);
  observer::idleDeadline = VxDate::alloc()->initWithTimeIntervalSinceNow(observer::idleTime);

  VxRunLoop* runLoop = VxRunLoop::currentRunLoop();

  while (observer::keepRunning) {
    // Strictly negative: exactly 0.0 or NaN has not passed.
    bool deadlinePassed = vx::send(observer::idleDeadline, &VxDate::timeIntervalSinceNow) < 0.0;
    if (!observer::planInProgress && deadlinePassed) {
      observer::keepRunning = false;
      continue;
    }
    VxDate* sliceEnd = VxDate::alloc()->initWithTimeIntervalSinceNow(observer::sliceLength);
    ReleaseOnUnwind sliceEndGuard(sliceEnd);
    std::fputs(".", stdout);
    vx::send(runLoop, &VxRunLoop::runUntilDate, sliceEnd);
    vx::send(sliceEndGuard.take(), &VxObject::release);
  }
  vx::endProgressLine();

  vx::send(listener.take(), &VxObject::release);
  return 0;
}
